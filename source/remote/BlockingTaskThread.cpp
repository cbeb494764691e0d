#include "remote/BlockingTaskThread.h"

#include <utility>

namespace Application {

BlockingTaskThread::BlockingTaskThread(std::function<void()> wake) : wake_(std::move(wake)) {}

BlockingTaskThread& BlockingTaskThread::stop(bool flag) {
  // The worker has already asked its task to stop and cleared its running flag, so the
  // task, once woken, returns from its slice and the loop ends.
  if (wake_) wake_();
  NoSleepThread::stop(flag);
  return *this;
}

}  // namespace Application
