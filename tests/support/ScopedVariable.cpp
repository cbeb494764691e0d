/*
 * Saves the variable's old state once, at construction, and sends each later change, the final
 * restore included, through set().
 */
#include "support/ScopedVariable.h"

#include <cstdlib>

namespace support {

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  // Copied before set() runs, since setenv may invalidate the pointer from getenv. An empty old
  // value still counts as set.
  if (const char* old = std::getenv(name)) old_ = old;
  set(value);
}

ScopedVariable::~ScopedVariable() { set(old_ ? old_->c_str() : nullptr); }

void ScopedVariable::set(const char* value) {
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace support
