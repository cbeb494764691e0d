#ifndef TESTS_FUZZ_SUPPORT_CHANGEWATCH_H
#define TESTS_FUZZ_SUPPORT_CHANGEWATCH_H

// Which files of a directory tree changed, as the kernel reports it (inotify): far
// cheaper than walking the tree before and after each input. Entries of the top
// directory whose names are left out (and everything below them) are not watched;
// directories created later below a watched one are watched from the moment changes()
// sees them made.

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace fuzz {

class ChangeWatch {
 public:
  // Throws std::system_error when the watch cannot be set up.
  ChangeWatch(const std::string& directory, std::set<std::string> leftOut);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // The paths created, written, deleted, moved or changed in their attributes since the
  // last call (or since construction), in the order reported; never waits. When the
  // kernel's queue overflowed, a text saying so stands among them.
  std::vector<std::string> changes();

 private:
  void watch(const std::string& directory);

  std::string top_;
  std::set<std::string> leftOut_;
  int descriptor_ = -1;
  std::unordered_map<int, std::string> directories_;  // watch -> directory
};

}  // namespace fuzz

#endif  // TESTS_FUZZ_SUPPORT_CHANGEWATCH_H
