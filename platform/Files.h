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
// the current directory). A path enclosed in double quotes is returned unchanged.
std::string absolutePath(const std::string& path);

bool pathExists(const std::string& path);       // anything at that path
bool directoryExists(const std::string& path);  // a directory (following links)
bool fileExists(const std::string& path);       // a regular file (following links)

// "/a/b/c.txt" -> "/a/b"; "c.txt" -> ""; "/c" -> "/".
std::string parentPath(const std::string& path);
// "/a/b/c.txt" -> "c.txt".
std::string fileName(const std::string& path);
// "/a/b/c.txt" -> "txt"; no dot in the last element -> "".
std::string extension(const std::string& path);
// Joins with one separator: joinPath("/a/", "b") -> "/a/b".
std::string joinPath(const std::string& directory, const std::string& name);

TimeStamp lastWriteTime(const std::string& path);
std::uint64_t fileSize(const std::string& path);

// Moves a file or directory. With overwrite an existing target is replaced (atomically
// on one file system); without it the move fails when the target exists, and the check
// is atomic (no window in which another writer could be overwritten). Across file
// systems a file is copied, synced and the source deleted.
void moveFile(const std::string& from, const std::string& to, bool overwrite);
// Copies a regular file's contents (and permission bits). Without overwrite an
// existing target makes the copy fail.
void copyFile(const std::string& from, const std::string& to, bool overwrite);
void deleteFile(const std::string& path);

// Creates the directory; with parents, every missing parent too. An existing directory
// is no error.
void createDirectory(const std::string& path, bool withParents);
// Removes the directory and everything in it (does not follow symbolic links).
void removeDirectoryTree(const std::string& path);

// Writes the contents to the path durably: a temporary file beside it, fsync, rename
// over the path, fsync of the directory. A crash leaves the old or the new contents.
void writeFileDurably(const std::string& path, const std::string& contents);
// fsync of a directory, so that a rename or a new entry in it survives a power cut.
void syncDirectory(const std::string& path);

}  // namespace Tessam

#endif  // PLATFORM_FILES_H
