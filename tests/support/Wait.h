#ifndef TESTS_SUPPORT_WAIT_H
#define TESTS_SUPPORT_WAIT_H

// Waiting with a deadline for something another thread or process brings about, in
// place of a bare sleep.

#include <chrono>
#include <thread>

namespace support {

// Long enough for a loaded machine: a wait only takes this long when the awaited thing
// never happens, and then the test fails.
inline constexpr std::chrono::milliseconds kWaitTimeout = std::chrono::seconds(20);

// Looks at the condition every millisecond until it holds or the timeout passes; answers
// the result of the last look (so a condition that comes true at the deadline counts).
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = kWaitTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace support

#endif  // TESTS_SUPPORT_WAIT_H
