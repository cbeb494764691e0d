/*
 * Stores each logged line in a vector under one mutex and hands readers a copy, so a test can
 * inspect lines while other threads still log. The enabled flag is a separate atomic that filters
 * nothing. ScopedCapture swaps its own log in and the earlier one back.
 */
#include "support/CapturingLog.h"

namespace support {

bool CapturingLog::isLoggingEnabled() const { return enabled_.load(); }

// Records even while disabled: a component that logs without asking shows up.
void CapturingLog::logError(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.emplace_back(code, text);
}

void CapturingLog::setEnabled(bool enabled) { enabled_.store(enabled); }

std::vector<CapturingLog::Line> CapturingLog::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::size_t CapturingLog::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.size();
}

std::size_t CapturingLog::count(std::uint32_t code, const std::string& text) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const Line& line : lines_) n += line.first == code && line.second == text;
  return n;
}

// previous_ is read before install() replaces the current log; nested guards must therefore end in
// reverse order.
ScopedCapture::ScopedCapture() : previous_(Application::ErrorLog::current()) {
  Application::ErrorLog::install(&log_);
}

ScopedCapture::~ScopedCapture() { Application::ErrorLog::install(previous_); }

}  // namespace support
