/*
 * Remembers the current directory before entering another; if entering throws, the destructor does
 * not run and nothing needs restoring.
 */
#include "support/CurrentDirectory.h"

#include <system_error>

namespace support {

CurrentDirectory::CurrentDirectory(const std::string& path)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
  std::error_code ignored;  // a destructor must not throw
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace support
