#include "platform/EventSemaphore.h"

#include <chrono>
#include <utility>

namespace Tessam {

EventSemaphore::EventSemaphore(std::string name) : name_(std::move(name)) {}

EventSemaphore& EventSemaphore::post() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    posted_ = true;
  }
  changed_.notify_all();
  return *this;
}

bool EventSemaphore::wait(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  if (milliseconds == 0) {
    changed_.wait(guard, [this] { return posted_; });
    return true;
  }
  // A deadline on the steady clock: spurious wake-ups and clock changes do not stretch it.
  return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return posted_; });
}

bool EventSemaphore::isPosted() const {
  std::lock_guard<std::mutex> guard(lock_);
  return posted_;
}

}  // namespace Tessam
