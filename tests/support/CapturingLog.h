#ifndef TESTS_SUPPORT_CAPTURINGLOG_H
#define TESTS_SUPPORT_CAPTURINGLOG_H

// An ErrorLog that records what components log, for tests that check the lines, and a
// guard that installs one for a scope.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "components/ErrorLog.h"

namespace support {

// Records every line logged to it. Safe from any thread; installing it is the test's
// business (ErrorLog::install, or ScopedCapture).
class CapturingLog : public Application::ErrorLog {
 public:
  using Line = std::pair<std::uint32_t, std::string>;  // code, "COMPONENT:text"

  bool isLoggingEnabled() const override;
  void logError(std::uint32_t code, const std::string& text) override;

  // What isLoggingEnabled() answers (true at first). Lines logged while it is false are
  // recorded all the same, so a test sees a component that logs without asking.
  void setEnabled(bool enabled);

  // The lines so far, oldest first.
  std::vector<Line> lines() const;
  std::size_t size() const;
  // How many lines carry exactly this code and text.
  std::size_t count(std::uint32_t code, const std::string& text) const;

 private:
  std::atomic<bool> enabled_{true};
  mutable std::mutex lock_;  // guards lines_
  std::vector<Line> lines_;
};

// Installs a CapturingLog for its lifetime; puts back what was installed before.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CapturingLog& log() { return log_; }
  const CapturingLog& log() const { return log_; }

 private:
  CapturingLog log_;
  Application::ErrorLog* previous_;  // not owned
};

}  // namespace support

#endif  // TESTS_SUPPORT_CAPTURINGLOG_H
