/*
 * Takes a sorted snapshot of the matching names in a directory and walks it by index. The
 * constructor does all the directory reading and closes the handle, so entries created or removed
 * later do not change the list. The accessors build on name(), which throws once the cursor is
 * past the end.
 */
#include "platform/DirectoryCursor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"
#include "platform/Strings.h"

namespace Tessam {

namespace {

// Files: regular files, also through a symbolic link. Directories: real directories
// only; a link to a directory is not listed, so that a walk down the listing stays
// inside the tree it started in and cannot loop.
bool isWanted(const std::string& directory, const dirent& entry, DirectoryCursor::Kind kind) {
  // The type usually comes with the entry and saves a stat call; file systems that don't supply it
  // report DT_UNKNOWN. When directories are wanted, a link keeps DT_LNK and fails the final
  // comparison.
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN || (type == DT_LNK && kind == DirectoryCursor::Kind::Files)) {
    struct stat status {};
    const std::string path = joinPath(directory, entry.d_name);
    const int result = kind == DirectoryCursor::Kind::Files ? ::stat(path.c_str(), &status)
                                                            : ::lstat(path.c_str(), &status);
    if (result != 0) return false;  // gone meanwhile, or a dangling link
    type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
  }
  return kind == DirectoryCursor::Kind::Files ? type == DT_REG : type == DT_DIR;
}

}  // namespace

DirectoryCursor::DirectoryCursor(const std::string& directory, const std::string& pattern,
                                 Kind kind)
    : directory_(directory) {
  const std::string wildcard = pattern.empty() ? std::string("*") : pattern;
  DIR* handle = ::opendir(directory.c_str());
  if (handle == nullptr) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "cannot open directory " + directory);
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero before the call.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (wildcardMatch(wildcard, name) && isWanted(directory, *entry, kind)) names_.push_back(name);
    // Matching and the stat calls may have left an errno behind, which would look like a read
    // error at the end of the listing.
    errno = 0;
  }
  // Saved before closedir can overwrite it.
  const int error = errno;
  ::closedir(handle);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot read directory " + directory);
  }
  // readdir promises no order. This one goes by bytes: "B" comes before "a", and "a10" before
  // "a2".
  std::sort(names_.begin(), names_.end());
}

bool DirectoryCursor::first() {
  index_ = 0;
  return isValid();
}

bool DirectoryCursor::next() {
  // The index stops at the size: with two names it goes 0, 1, 2 and stays at 2, however often
  // next() is called.
  if (index_ < names_.size()) ++index_;
  return isValid();
}

const std::string& DirectoryCursor::name() const {
  if (!isValid()) throw std::logic_error("directory cursor of " + directory_ + " is past its end");
  return names_[index_];
}

std::string DirectoryCursor::fullName() const { return joinPath(directory_, name()); }

std::string DirectoryCursor::extension() const { return Tessam::extension(name()); }

TimeStamp DirectoryCursor::lastWriteTime() const { return Tessam::lastWriteTime(fullName()); }

}  // namespace Tessam
