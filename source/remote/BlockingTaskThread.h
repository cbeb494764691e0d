#ifndef SOURCE_REMOTE_BLOCKINGTASKTHREAD_H
#define SOURCE_REMOTE_BLOCKINGTASKTHREAD_H

// The implementation of a private worker whose one task blocks on the network (a daemon
// in accept, a connection in read): it never sleeps, and stopping the worker also wakes
// the call the task blocks in, so that whoever stops it (a PORT change, a removal, the
// application's end) sees the loop end promptly instead of waiting for a client.

#include <functional>

#include "threads/NoSleepThread.h"

namespace Application {

class BlockingTaskThread : public NoSleepThread {
 public:
  // wake: shuts the task's socket down; called from any thread, possibly more than once,
  // and must not throw. What it refers to must outlive the worker's loop.
  explicit BlockingTaskThread(std::function<void()> wake);

  // Wakes the task, then stops the OS thread as every implementation does.
  BlockingTaskThread& stop(bool flag) override;

 private:
  const std::function<void()> wake_;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_BLOCKINGTASKTHREAD_H
