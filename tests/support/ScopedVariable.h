#ifndef TESTS_SUPPORT_SCOPEDVARIABLE_H
#define TESTS_SUPPORT_SCOPEDVARIABLE_H

// Sets (or, for null, unsets) an environment variable for a scope and puts back the old
// state at its end, also when the test fails half-way. One thread at a time: the
// environment is the process's.

#include <optional>
#include <string>

namespace support {

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  // Sets the variable anew (null: unsets it) within the scope.
  void set(const char* value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace support

#endif  // TESTS_SUPPORT_SCOPEDVARIABLE_H
