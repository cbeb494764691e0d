#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

// A fresh, empty directory for one test. The constructor creates it under $TMPDIR (or
// /tmp when that is unset or empty) with a unique name; the destructor removes it with
// everything in it, so nothing leaks from one test into the next. Creation failures
// throw std::runtime_error; removal failures are ignored (a destructor must not throw).

#include <string>

namespace support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The absolute path of the directory, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name; the file itself is not created.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace support

#endif  // TESTS_SUPPORT_TEMPDIR_H
