#ifndef SOURCE_THREADS_NOSLEEPTHREAD_H
#define SOURCE_THREADS_NOSLEEPTHREAD_H

// The implementation of private workers whose one task blocks on the network (a daemon
// in accept, a connection in read): the loop never sleeps between passes.

#include "threads/ThreadImplementation.h"

namespace Application {

class NoSleepThread : public ThreadImplementation {
 public:
  NoSleepThread() = default;
  // Returns at once.
  NoSleepThread& sleep(std::uint32_t microseconds) override;
};

}  // namespace Application

#endif  // SOURCE_THREADS_NOSLEEPTHREAD_H
