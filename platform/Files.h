#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

// Paths and whole-file operations of the operating-system layer. A failed operation
// throws std::system_error saying what failed, on what, and why:
//   "cannot rename a.tmp to a.dat: Permission denied"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/TimeStamp.h"

namespace Tessam {

inline constexpr char kDirectorySeparator = '/';

// The absolute, lexically normalised form of the path (relative paths are taken from
// the current directory; "." and empty elements go, ".." takes the element before it,
// at the root it stays at the root; no trailing "/"). Symbolic links are not resolved.
// A path enclosed in double quotes is returned unchanged; an empty path stays empty
// (it never silently becomes the current directory).
std::string absolutePath(const std::string& path);

bool pathExists(const std::string& path);       // anything at that path
bool directoryExists(const std::string& path);  // a directory (following links)
bool fileExists(const std::string& path);       // a regular file (following links)

// "/a/b/c.txt" -> "/a/b"; "c.txt" -> ""; "/c" -> "/"; "/" -> "" (the root has none).
// Trailing separators are ignored: "/a/b/" -> "/a".
std::string parentPath(const std::string& path);
// "/a/b/c.txt" -> "c.txt".
std::string fileName(const std::string& path);
// "/a/b/c.txt" -> "txt"; no dot in the last element, or only a leading one
// (".profile") -> "".
std::string extension(const std::string& path);
// Joins with one separator: joinPath("/a/", "b") -> "/a/b".
std::string joinPath(const std::string& directory, const std::string& name);

TimeStamp lastWriteTime(const std::string& path);
std::uint64_t fileSize(const std::string& path);

// What the file system says of one entry: the device (file system) it lies on, its
// last-write time and size, and what it is. With followLinks false a symbolic link
// answers for itself (its own time, size and device), not for what it points to.
struct FileStatus {
  std::uint64_t device = 0;
  TimeStamp lastWriteTime;
  std::uint64_t size = 0;
  bool isDirectory = false;
  bool isSymbolicLink = false;
};
FileStatus fileStatus(const std::string& path, bool followLinks);
// The same, or nothing when there is nothing at the path (the usual case of a check
// before a file is written, without the cost of an exception); other failures throw.
std::optional<FileStatus> findFileStatus(const std::string& path, bool followLinks);

// Moves a file or directory. With overwrite an existing target is replaced (atomically
// on one file system); without it the move fails when the target exists, and the check
// is atomic (no window in which another writer could be overwritten). Across file
// systems a file is copied, synced and the source deleted.
void moveFile(const std::string& from, const std::string& to, bool overwrite);
// Moves a file to base, or when that name is taken to base + ".1", ".2", ... up to
// base + "." + maxSuffix: the first free name, never replacing anything (each try is one
// atomic step). Returns the name it went to. Throws std::system_error (file_exists when
// every name is taken) and leaves the file where it was.
std::string moveToFreeName(const std::string& from, const std::string& base,
                           unsigned maxSuffix = 999);
// Copies a regular file's contents (and permission bits). Without overwrite an
// existing target makes the copy fail (checked atomically with O_EXCL). With overwrite
// the copy is made beside the target and renamed over it, so a failed copy leaves the
// old target whole; copying a file onto itself throws std::invalid_argument.
void copyFile(const std::string& from, const std::string& to, bool overwrite);
// Deletes a file (or a symbolic link); a directory is refused.
void deleteFile(const std::string& path);

// Creates the directory; with parents, every missing parent too. An existing directory
// is no error.
void createDirectory(const std::string& path, bool withParents);
// Removes the directory and everything in it (does not follow symbolic links: a link
// inside is removed, not what it points to). A path that is no directory is refused.
void removeDirectoryTree(const std::string& path);

// Permission bits of a new file that holds settings, passwords among them: read and
// write for its owner only.
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes the contents into `temporary`, a new file that is to be moved over `target`,
// and syncs it to the disk. The file gets the access of the one it replaces: when
// `target` is a regular file, its permission bits, owner and group (the owner and
// group only as far as this process may give files away, which root may; elsewhere
// the file stays this process's own); otherwise newFileMode narrowed by the umask.
// While the contents are written, only the owner can open the file, so a wider mode
// never exposes settings of a narrower one. A file left at `temporary` by an earlier
// failure is deleted first; a directory there is refused. On failure nothing is left
// at `temporary`.
void writeReplacementFile(const std::string& temporary, const std::string& target,
                          const std::string& contents, unsigned newFileMode = kPrivateFileMode);

// Writes the contents to the path durably: a temporary file beside it written as by
// writeReplacementFile (so an existing file keeps its mode, owner and group, and a new
// one gets newFileMode narrowed by the umask), rename over the path, fsync of the
// directory. A crash leaves the old or the new contents.
void writeFileDurably(const std::string& path, const std::string& contents,
                      unsigned newFileMode = kPrivateFileMode);
// fsync of a directory, so that a rename or a new entry in it survives a power cut.
void syncDirectory(const std::string& path);

// Whether the two paths name the same file (one device and inode, links followed): a
// file and a hard link to it, or a directory reached by two paths. False when either
// cannot be read.
bool isSameFile(const std::string& a, const std::string& b);

// Renames within one file system: where the file system has the atomic rename, the
// entry is under exactly one of the two names at every moment, whatever happens to the
// process. With replace an existing `to` is replaced; without it an existing `to` makes
// the call fail with std::errc::file_exists and stays as it is (where the file system
// lacks the atomic check, a file is linked under `to` and then unlinked from `from`, so
// a crash in between leaves it under both names). Two names of one file (hard links)
// with replace: nothing changes, as with rename(2). Returns false and changes nothing
// when the two names lie on different file systems.
bool renameWithinFileSystem(const std::string& from, const std::string& to, bool replace);

// A new file written under a temporary name and put in place by one rename once it is
// complete and on the disk: the final name shows the old file or the whole new one,
// never a part, also after a crash or a power cut. A crash leaves at most the temporary
// file, which the next StagedFile of that name takes over (emptied).
//
// The temporary file is locked while it is staged (flock): a second StagedFile of the
// same name, in this process or another, fails with std::errc::device_or_resource_busy
// instead of writing into the same file. A writer given path() directly (a download of
// the FTP client) writes into the staged file.
//
// One thread at a time. Failures throw std::system_error naming the file; the object
// then still holds the temporary file, which its destruction removes.
class StagedFile {
 public:
  // Creates the temporary file, or takes over and empties one left by an earlier
  // attempt, and locks it. A symbolic link or a directory at that name is refused.
  explicit StagedFile(const std::string& temporary);
  // Not committed: removes the temporary file (when it is still this object's).
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& path() const { return path_; }

  // Copies the regular file `source` into the staged file, in the kernel
  // (copy_file_range) where it can and by read and write where it refuses, with the
  // source's permission bits and last-write time. cancelled, when set, is asked between
  // pieces of a few MiB; true abandons the copy (std::errc::operation_canceled). A source
  // that changes while it is copied (size or time) fails the copy with a
  // std::runtime_error: the copy might mix old and new contents.
  StagedFile& copyFrom(const std::string& source, const std::function<bool()>& cancelled = {});
  // Sets the staged file's last-write time.
  StagedFile& setLastWriteTime(const TimeStamp& time);
  std::uint64_t size() const;
  // Syncs the contents to the disk, renames the temporary file over `target` (replacing
  // a file there) and syncs the target's directory. Fails, changing nothing at `target`,
  // when the temporary name no longer holds the staged file. Afterwards the object holds
  // nothing, and its destruction removes nothing.
  void commit(const std::string& target);

 private:
  friend class StagedBatch;
  // Whether the temporary name still shows the staged file.
  bool namesStaged() const;

  std::string path_;
  int fd_ = -1;  // owned; locked while it is open
  std::uint64_t device_ = 0;  // of the staged file
  std::uint64_t inode_ = 0;
  bool fresh_ = true;                  // empty, and copyFrom has not written to it
  std::optional<std::uint64_t> size_;  // known after copyFrom
};

// Staged files put in place together, so that one sync of the file system covers many
// of them: a sync per small file costs a journal commit each and limits a run to a few
// thousand files a second, a few hundred on a slow disk. commit() syncs the file systems
// the files are on (syncfs: it writes whatever else is waiting there too), renames each
// file over its target and, when asked, syncs again; each file is still either the whole
// new one under its final name or not there, also after a power cut. The files stay open
// (and locked) until the commit: keep maxFiles well below the process's descriptor
// limit.
//
// One thread at a time. Destroying an uncommitted batch removes its temporary files.
class StagedBatch {
 public:
  // A batch is full at maxFiles files (at most a quarter of the process's descriptor
  // limit) or maxBytes bytes.
  StagedBatch(std::size_t maxFiles, std::uint64_t maxBytes);
  ~StagedBatch();
  StagedBatch(const StagedBatch&) = delete;
  StagedBatch& operator=(const StagedBatch&) = delete;

  // Takes a complete staged file, to be renamed over target by the next commit.
  void add(std::unique_ptr<StagedFile> file, const std::string& target);
  bool full() const;
  // Whether the batch holds a staged file of that temporary path.
  bool holds(const std::string& temporary) const { return temporaries_.count(temporary) != 0; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Puts every file in place. Returns, in the order the files were added, an empty text
  // for each file now in place, the reason for each that is not (it may then be in place
  // but not yet on the disk). The files' contents are on the disk before their renames;
  // with durableNames the new names are too when it returns (the caller is about to
  // delete the sources), without it they follow with the file system's next commit (a
  // power cut before then leaves the temporary file, never a part under the final name).
  // The batch is empty afterwards.
  std::vector<std::string> commit(bool durableNames = true);
  // Removes every staged file; the batch is empty afterwards.
  void discard();

 private:
  struct Entry {
    std::unique_ptr<StagedFile> file;
    std::string target;
  };
  std::size_t maxFiles_;
  std::uint64_t maxBytes_;
  std::uint64_t bytes_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string> temporaries_;  // the entries' temporary paths
};

}  // namespace Tessam

#endif  // PLATFORM_FILES_H
