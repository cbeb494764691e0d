#ifndef TESTS_REMOTE_WATCHDOG_H
#define TESTS_REMOTE_WATCHDOG_H

// Shuts a test's client connection down when the test still uses it at the deadline, so
// that a read whose answer never comes fails the test instead of hanging it.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/TcpConnection.h"
#include "support/Wait.h"

namespace remote_test {

class Watchdog {
 public:
  // connection: not owned; outlives the watchdog.
  explicit Watchdog(Pennock::TcpConnection& connection)
      : thread_([this, &connection] {
          std::unique_lock<std::mutex> lock(lock_);
          if (!changed_.wait_for(lock, support::kWaitTimeout, [this] { return done_; })) {
            connection.shutdown();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;  // guards done_
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace remote_test

#endif  // TESTS_REMOTE_WATCHDOG_H
