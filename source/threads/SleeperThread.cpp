/*
 * Hands the loop's pause, in unchanged microseconds, to the inherited OS thread object.
 */
#include "threads/SleeperThread.h"

#include "platform/Thread.h"

namespace Application {

SleeperThread& SleeperThread::sleep(std::uint32_t microseconds) {
  thread().sleep(microseconds);
  return *this;
}

}  // namespace Application
