#ifndef PLATFORM_EVENTSEMAPHORE_H
#define PLATFORM_EVENTSEMAPHORE_H

// A manual-reset event: once posted it stays posted, and every waiter, now or later, is
// released. The application's initialisation semaphore is one: worker threads wait on
// it until start-up is complete. The name is only for messages (nothing is shared
// between processes). Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace Tessam {

class EventSemaphore {
 public:
  explicit EventSemaphore(std::string name = std::string());
  EventSemaphore(const EventSemaphore&) = delete;
  EventSemaphore& operator=(const EventSemaphore&) = delete;

  const std::string& name() const { return name_; }
  // Posts the event and releases every waiter. Posting again changes nothing.
  EventSemaphore& post();
  // Waits until the event is posted, at most `milliseconds`; 0 means without time-out
  // (unlike Thread::wait, where 0 means "do not wait"). True when posted, false on
  // time-out.
  bool wait(std::uint32_t milliseconds = 0);
  bool isPosted() const;

 private:
  const std::string name_;
  mutable std::mutex lock_;  // guards posted_
  std::condition_variable changed_;
  bool posted_ = false;
};

}  // namespace Tessam

#endif  // PLATFORM_EVENTSEMAPHORE_H
