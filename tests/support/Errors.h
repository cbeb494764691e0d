#ifndef TESTS_SUPPORT_ERRORS_H
#define TESTS_SUPPORT_ERRORS_H

// Exception messages as values, so that a test compares what a failing call says with
// one EXPECT_EQ, or several calls' messages in a table.

#include <exception>
#include <string>
#include <utility>

namespace support {

// Runs the call and answers the what() of the std::exception it throws, or "" when it
// throws none. Anything not derived from std::exception passes through.
template <typename Call>
std::string errorOf(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace support

#endif  // TESTS_SUPPORT_ERRORS_H
