#ifndef TESTS_SUPPORT_CONFIGURATIONROOT_H
#define TESTS_SUPPORT_CONFIGURATIONROOT_H

// The configuration store's root in a fresh directory, for one test. The constructor
// destroys any store left over, clears the mirror root and sets the store's root to the
// new directory; the destructor destroys the store (writing nothing more) and resets
// both roots to "" before the directory is removed. Declare it before the members that
// use the store, so that it goes after them. Creation failures throw
// std::runtime_error.

#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace support {

class ConfigurationRoot {
 public:
  using Keys = std::vector<std::pair<std::string, std::string>>;  // key, value

  ConfigurationRoot();
  ~ConfigurationRoot();
  ConfigurationRoot(const ConfigurationRoot&) = delete;
  ConfigurationRoot& operator=(const ConfigurationRoot&) = delete;

  // The root directory, absolute, without a trailing "/".
  const std::string& path() const { return dir_.path(); }
  // path() + "/" + name; nothing is created.
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Writes the application file <root>/<profile>/<application>, one "KEY = value" line
  // per entry, creating the profile's directories. The store reads a profile once: write
  // before its first use (or destroy the store afterwards).
  void write(const std::string& profile, const std::string& application, const Keys& keys) const;
  // The same with the file's bytes as given.
  void writeText(const std::string& profile, const std::string& application,
                 const std::string& text) const;

 private:
  TempDir dir_;
};

}  // namespace support

#endif  // TESTS_SUPPORT_CONFIGURATIONROOT_H
