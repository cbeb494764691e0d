#ifndef TESTS_SUPPORT_DEMOCONFIGURATION_H
#define TESTS_SUPPORT_DEMOCONFIGURATION_H

// The demo configuration (examples/demo) as the end-to-end tests use it: copied into a
// test's directory, with the placeholder @DEMO_DIR@ replaced by that directory, as
// scripts/demo does, and the telnet daemon's fixed port replaced by 0 (any free port),
// since tests run side by side. Throws std::runtime_error when the copy fails.

#include <string>

namespace support {

// The placeholder that stands for the configuration's own directory.
inline constexpr const char* kDemoDirPlaceholder = "@DEMO_DIR@";

// Copies sourceRoot + "/examples/demo" into target (created when missing).
void copyDemoConfiguration(const std::string& sourceRoot, const std::string& target);

}  // namespace support

#endif  // TESTS_SUPPORT_DEMOCONFIGURATION_H
