/*
 * Checks the life of a thread object: start, sleep, wake, stop, join and what can be asked of it
 * afterwards. The bodies run on the started thread and report through atomics or plain variables
 * that the test reads after a successful wait. Semaphores mark the points where one side must have
 * arrived before the other goes on. Stopping is cooperative: stop ends the current sleep, and the
 * body has to look at stopRequested to leave its loop.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/EventSemaphore.h"
#include "support/Wait.h"

namespace {

using Tessam::Thread;
// Three times as long as kDeadline (60 s against 20 s), so a sleep that isn't cut short makes the
// wait fail instead of passing late.
constexpr std::uint64_t kMinute = 60ull * 1000 * 1000;  // microseconds
constexpr std::uint32_t kDeadline = 20000;              // milliseconds for anything to happen

using support::waitUntil;

TEST(ThreadTest, RunsTheFunctionOnceAndJoins) {
  Thread thread;
  EXPECT_TRUE(thread.wait(0));  // never started: nothing to wait for
  EXPECT_FALSE(thread.isRunning());
  Tessam::EventSemaphore release;
  std::atomic<int> runs{0};
  Thread* seenInside = nullptr;
  thread.start([&] {
    seenInside = Thread::current();
    // Holds the body here so that the checks below find the thread still running, however fast it
    // started.
    release.wait();
    ++runs;
  });
  EXPECT_TRUE(thread.isRunning());
  EXPECT_FALSE(thread.wait(0));
  EXPECT_FALSE(thread.wait(20));
  // A running thread refuses a second start, and the refusal leaves the first body undisturbed:
  // runs is still 1 at the end.
  EXPECT_THROW(thread.start([] {}), std::logic_error);
  release.post();
  ASSERT_TRUE(thread.wait(Thread::kNoTimeOut));
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(1, runs.load());
  EXPECT_EQ(&thread, seenInside);
  EXPECT_EQ(nullptr, Thread::current());
  EXPECT_TRUE(thread.wait(0));  // still true, and joining twice is harmless
  EXPECT_EQ("", thread.failure());
}

struct Counter {
  int calls = 0;
  void run() { ++calls; }
};

TEST(ThreadTest, StartsAMemberFunction) {
  Counter counter;
  Thread thread;
  thread.start(&counter, &Counter::run);
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_EQ(1, counter.calls);
  Thread empty;
  // An empty function is rejected by the caller's start, not later on the new thread.
  EXPECT_THROW(empty.start(std::function<void()>()), std::invalid_argument);
}

TEST(ThreadTest, StopCutsALongSleepShortAndReturnsAtOnce) {
  Thread thread;
  Tessam::EventSemaphore sleeping;
  // Starts at -1 so that a body that never got past its sleep can be told from one that got false
  // (0) or true (1).
  std::atomic<int> sleepResult{-1};
  thread.start([&] {
    sleeping.post();
    sleepResult = thread.sleep(kMinute) ? 1 : 0;
    while (!thread.stopRequested()) thread.sleep(kMinute);
  });
  // The post comes before the sleep, so the stop may arrive just before the sleep begins or during
  // it. Both must give false.
  ASSERT_TRUE(sleeping.wait(kDeadline));
  thread.stop();
  EXPECT_TRUE(thread.stopRequested());
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_EQ(0, sleepResult.load());
  EXPECT_FALSE(thread.sleep(kMinute));  // after a stop every sleep returns at once
}

TEST(ThreadTest, WakeCutsTheCurrentOrNextSleepWithoutStopping) {
  Thread thread;
  // The object has not been started: sleep runs on the calling thread and uses only the object's
  // wake and stop state.
  EXPECT_TRUE(thread.sleep(1000));  // the whole time passes: true
  thread.wake();
  EXPECT_FALSE(thread.sleep(kMinute));  // a pending wake ends the next sleep at once...
  EXPECT_TRUE(thread.sleep(1000));      // ...and only that one
  EXPECT_FALSE(thread.stopRequested());

  Tessam::EventSemaphore sleeping;
  std::atomic<bool> cutShort{false};
  thread.start([&] {
    sleeping.post();
    cutShort = !thread.sleep(kMinute);
  });
  ASSERT_TRUE(sleeping.wait(kDeadline));
  thread.wake();
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_TRUE(cutShort.load());
  EXPECT_FALSE(thread.stopRequested());
}

TEST(ThreadTest, DestructorStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    Thread thread;
    thread.start([&] {
      while (!thread.stopRequested()) thread.sleep(kMinute);
      ended = true;
    });
  }
  // The flag is set as the last step of the body, so finding it true right after the block proves
  // that the destructor waited for the end. It is declared outside the block to outlive the
  // thread.
  EXPECT_TRUE(ended.load());
}

TEST(ThreadTest, KeepsTheTextOfAnEscapedException) {
  Thread thread;
  thread.start([] { throw std::runtime_error("cannot open spool"); });
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_EQ("cannot open spool", thread.failure());
  Thread other;
  // An int carries no what() text, so a fixed message stands in for it.
  other.start([] { throw 42; });
  ASSERT_TRUE(other.wait(kDeadline));
  EXPECT_EQ("Unknown exception", other.failure());
}

TEST(ThreadTest, WaitOnItselfReturnsFalseInsteadOfHanging) {
  Thread thread;
  std::atomic<int> result{-1};
  // A thread can't outlast its own end, so even a wait without limit has to answer false here. The
  // test's own wait has a deadline in case it hangs.
  thread.start([&] { result = thread.wait(Thread::kNoTimeOut) ? 1 : 0; });
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_EQ(0, result.load());
}

TEST(ThreadTest, MeasuresElapsedAndCpuTimes) {
  Thread thread;
  // Before the first start the times read as zero.
  EXPECT_EQ(0u, thread.timeSinceStart());
  EXPECT_EQ(0u, thread.userTime());
  std::atomic<std::uint64_t> spins{0};
  thread.start([&] {
    while (!thread.stopRequested()) spins.fetch_add(1, std::memory_order_relaxed);
  });
  // A spinning thread gathers CPU time; read from another thread through /proc.
  ASSERT_TRUE(waitUntil([&] { return thread.userTime() + thread.kernelTime() >= 20; }));
  const std::uint32_t seen = thread.userTime() + thread.kernelTime();
  ASSERT_TRUE(waitUntil([&] { return thread.timeSinceStart() >= 20; }));
  thread.stop();
  ASSERT_TRUE(thread.wait(kDeadline));
  // The final values are kept after the end, and the elapsed time stops.
  EXPECT_GE(thread.userTime() + thread.kernelTime() + 10, seen);  // /proc rounds to ticks
  // Taken after the join. The pause that follows would add at least 5 ms if the clock were still
  // running.
  const std::uint32_t elapsed = thread.timeSinceStart();
  EXPECT_GE(elapsed, 20u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(elapsed, thread.timeSinceStart());
}

TEST(ThreadTest, AppliesANiceValueBeforeAndAfterStart) {
  Thread thread;
  EXPECT_TRUE(thread.setNiceValue(5));  // kept until the thread starts
  Tessam::EventSemaphore release;
  thread.start([&] { release.wait(); });
  EXPECT_TRUE(thread.setNiceValue(6));  // lowering one's priority is always allowed
  release.post();
  ASSERT_TRUE(thread.wait(kDeadline));
  EXPECT_FALSE(thread.setNiceValue(7));  // no thread any more
}

TEST(ThreadTest, StopWakeAndQueriesAreSafeFromManyThreads) {
  Thread worker;
  std::atomic<std::uint64_t> passes{0};
  worker.start([&] {
    while (!worker.stopRequested()) {
      // A sleep of 100 microseconds keeps the worker moving between sleeping and waking while four
      // callers send 800 wakes in all.
      worker.sleep(100);
      passes.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        worker.wake();
        (void)worker.isRunning();
        (void)worker.timeSinceStart();
        (void)worker.userTime();
        (void)worker.wait(0);
      }
    });
  }
  // The callers use the worker by reference, so they are joined before it is stopped and
  // destroyed.
  for (auto& caller : callers) caller.join();
  worker.stop();
  EXPECT_TRUE(worker.wait(kDeadline));
  EXPECT_GT(passes.load(), 0u);
}

TEST(ThreadTest, PlainSleepSleeps) {
  const auto before = std::chrono::steady_clock::now();
  Thread::sleepMicroseconds(2000);
  // Only the lower bound is checked, since a loaded machine may sleep longer than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(2000));
}

}  // namespace
