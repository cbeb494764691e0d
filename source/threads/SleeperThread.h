#ifndef SOURCE_THREADS_SLEEPERTHREAD_H
#define SOURCE_THREADS_SLEEPERTHREAD_H

// The implementation of the configured workers: between two passes of the loop it
// sleeps the worker's "MAX SLEEP TIME". The sleep is the OS thread's own, so stopping
// the worker cuts it short at once.

#include "threads/ThreadImplementation.h"

namespace Application {

class SleeperThread : public ThreadImplementation {
 public:
  SleeperThread() = default;
  // On the worker's own thread only.
  SleeperThread& sleep(std::uint32_t microseconds) override;
};

}  // namespace Application

#endif  // SOURCE_THREADS_SLEEPERTHREAD_H
