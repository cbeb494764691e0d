/*
 * Checks the thread implementations a worker runs on and the priority rules they share. Static
 * calls cover level names and nice values without a running thread; the worker tests hand a
 * SleeperThread or NoSleepThread to a DCThread, start it, wait for its pass count and stop it. A
 * worker needs setThread() before start(), and a second start() while it runs is refused.
 */
#include "threads/ThreadImplementation.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ThreadsFixture.h"
#include "threads/DCThread.h"
#include "threads/NoSleepThread.h"
#include "threads/SleeperThread.h"

namespace {

using Application::DCThread;
using Application::KeyLocation;
using Application::NoSleepThread;
using Application::SleeperThread;
using Application::ThreadImplementation;
using threadstest::waitUntil;

TEST(ThreadImplementationTest, IdsFollowEachOtherWhateverTheKind) {
  SleeperThread first;
  NoSleepThread second;
  SleeperThread third;
  // Zero stays free, as a worker without an implementation reports id 0.
  EXPECT_GE(first.id(), 1u);
  EXPECT_EQ(first.id() + 1, second.id());
  EXPECT_EQ(second.id() + 1, third.id());
}

TEST(ThreadImplementationTest, PriorityNamesAndCodesAreCheckedExactly) {
  const char* valid[] = {"NO CHANGE", "NC",   "ABOVE NORMAL", "AN", "BELOW NORMAL", "BN",
                         "HIGHEST",   "HI",   "IDLE",         "ID", "LOWEST",       "LO",
                         "NORMAL",    "NO",   "TIME CRITICAL", "TC"};
  for (const char* level : valid) {
    SCOPED_TRACE(level);
    EXPECT_NO_THROW(ThreadImplementation::checkPriority(level));
  }
  // Case and a leading space both count: NORMAL passes, but normal and NORMAL after a space are
  // refused.
  for (const char* level : {"normal", "Normal", "REALTIME", "", " NORMAL"}) {
    SCOPED_TRACE(level);
    try {
      ThreadImplementation::checkPriority(level);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(level) + " : Invalid thread priority level", e.what());
    }
  }
  SleeperThread thread;
  EXPECT_THROW(thread.setPriority("REALTIME"), std::runtime_error);
  EXPECT_NO_THROW(thread.setPriority("NO CHANGE"));
}

TEST(ThreadImplementationTest, LevelsKeepTheirOrderAsNiceValues) {
  const char* ordered[] = {"TIME CRITICAL", "HIGHEST", "ABOVE NORMAL", "NORMAL",
                           "BELOW NORMAL",  "LOWEST",  "IDLE"};
  // Starts below -20, the lowest value allowed, so the first level passes the strict comparison
  // too.
  int previous = -100;
  for (const char* level : ordered) {
    int nice = 0;
    ASSERT_TRUE(ThreadImplementation::niceValue(level, nice)) << level;
    EXPECT_GT(nice, previous) << level;
    EXPECT_GE(nice, -20);
    EXPECT_LE(nice, 19);
    previous = nice;
  }
  int nice = 0;
  // NC is a valid code for checkPriority(), but there is no nice value to give for it.
  EXPECT_FALSE(ThreadImplementation::niceValue("NC", nice));
}

TEST(ThreadImplementationTest, NoSleepWorkerStartsItsNextPassAtOnce) {
  // A second of sleep per pass would take minutes for these passes.
  DCThread worker(KeyLocation("THREADS", "W", ""), nullptr, "W");
  worker.setMaxSleepTime(1000000);
  worker.setThread(std::make_unique<NoSleepThread>());
  worker.start(nullptr);
  EXPECT_TRUE(waitUntil([&] { return worker.loopsCount() >= 200; }));
  worker.stop(true);
  EXPECT_FALSE(worker.isRunning());
  // A zero wait leaves no time to finish, so stop(true) must itself have waited for the thread to
  // end.
  EXPECT_TRUE(worker.waitForEnd(0));
}

TEST(ThreadImplementationTest, WorkerReportsItsImplementation) {
  DCThread worker(KeyLocation("THREADS", "W", ""), nullptr, "W");
  EXPECT_EQ(0u, worker.id());
  EXPECT_THROW(worker.start(nullptr), std::logic_error);
  auto implementation = std::make_unique<SleeperThread>();
  // Read before the move, which leaves implementation null.
  const std::uint32_t id = implementation->id();
  worker.setThread(std::move(implementation));
  worker.setMaxSleepTime(3600000000u);
  worker.start(nullptr);
  EXPECT_EQ(id, worker.id());
  EXPECT_THROW(worker.start(nullptr), std::logic_error);
  // Exactly 1 is a stable count here: after its first pass the worker sleeps for 3600000000
  // microseconds, which is an hour.
  ASSERT_TRUE(waitUntil([&] { return worker.loopsCount() == 1; }));
  worker.setPriority("IDLE");  // lowering is always allowed
  EXPECT_THROW(worker.setPriority("idle"), std::runtime_error);
  worker.stop(true);  // wakes the hour-long sleep
  EXPECT_TRUE(worker.waitForEnd(0));
}

}  // namespace
