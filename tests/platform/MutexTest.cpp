/*
 * Checks that the mutex may be entered repeatedly by its holder, shuts out other threads
 * meanwhile, and works with both its own guard and the standard one.
 */
#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// A second thread is needed because the holder's own tryEnter succeeds. Reading the flag after
// join avoids a race.
bool enterableFromAnotherThread(Tessam::Mutex& mutex) {
  bool entered = false;
  std::thread other([&] {
    entered = mutex.tryEnter();
    if (entered) mutex.leave();
  });
  other.join();
  return entered;
}

TEST(MutexTest, TheHolderMayEnterAgain) {
  Tessam::Mutex mutex;
  {
    Tessam::MutexGuard outer(mutex);
    Tessam::MutexGuard inner(mutex);  // the same thread: no deadlock
    EXPECT_TRUE(mutex.tryEnter());
    mutex.leave();
    EXPECT_FALSE(enterableFromAnotherThread(mutex));
  }
  EXPECT_TRUE(enterableFromAnotherThread(mutex));  // free once every enter is matched
}

TEST(MutexTest, WorksWithStandardLocks) {
  Tessam::Mutex mutex;
  {
    std::lock_guard<Tessam::Mutex> guard(mutex);
    EXPECT_FALSE(enterableFromAnotherThread(mutex));
  }
  EXPECT_TRUE(enterableFromAnotherThread(mutex));
}

}  // namespace
