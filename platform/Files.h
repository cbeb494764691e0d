#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

// Paths and whole-file operations of the operating-system layer. A failed operation
// throws std::system_error saying what failed, on what, and why:
//   "cannot rename a.tmp to a.dat: Permission denied"

#include <cstdint>
#include <string>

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

}  // namespace Tessam

#endif  // PLATFORM_FILES_H
