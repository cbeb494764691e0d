#ifndef TESTS_SUPPORT_CURRENTDIRECTORY_H
#define TESTS_SUPPORT_CURRENTDIRECTORY_H

// Makes a directory the process's current directory for one scope and puts the previous
// one back at its end, for tests of what relative paths (an empty configuration root)
// lead to. The current directory is process-wide: use it only where no other thread
// runs. Declare it after the TempDir it enters, so that it is left before the directory
// is removed. Failures throw std::filesystem::filesystem_error.

#include <filesystem>
#include <string>

namespace support {

class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path);
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace support

#endif  // TESTS_SUPPORT_CURRENTDIRECTORY_H
