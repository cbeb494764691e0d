#ifndef PLATFORM_DIRECTORYCURSOR_H
#define PLATFORM_DIRECTORYCURSOR_H

// Walks the plain files, or the subdirectories, of one directory whose names match a
// wildcard (case-sensitive; an empty pattern is "*"; "." and ".." are never yielded).
// Files are regular files, also reached through a symbolic link; Directories are real
// directories only (a link to a directory is left out, so a walk cannot leave its tree
// or loop). Entries come in ascending byte order of their names. The listing is read
// when the cursor is made: a directory that cannot be opened throws std::system_error
// from the constructor.

#include <string>
#include <vector>

#include "platform/TimeStamp.h"

namespace Tessam {

class DirectoryCursor {
 public:
  enum class Kind { Files, Directories };

  DirectoryCursor(const std::string& directory, const std::string& pattern, Kind kind);

  bool first();  // stands on the first entry; false when there is none
  bool next();   // steps on; false past the last entry
  bool isValid() const { return index_ < names_.size(); }
  explicit operator bool() const { return isValid(); }

  // Meaningful on a valid cursor only.
  const std::string& name() const;   // "c.txt"
  std::string fullName() const;      // "/a/b/c.txt"
  std::string extension() const;     // "txt"
  TimeStamp lastWriteTime() const;   // read when asked
  std::size_t count() const { return names_.size(); }

 private:
  std::string directory_;
  std::vector<std::string> names_;
  std::size_t index_ = 0;
};

}  // namespace Tessam

#endif  // PLATFORM_DIRECTORYCURSOR_H
