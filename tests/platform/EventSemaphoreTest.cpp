/*
 * Checks an event that lets waiters through once posted and stays posted, with timed and untimed
 * waits and with several threads waiting.
 */
#include "platform/EventSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(EventSemaphoreTest, TimesOutUntilPosted) {
  Tessam::EventSemaphore event("START");
  EXPECT_EQ("START", event.name());
  EXPECT_FALSE(event.isPosted());
  EXPECT_FALSE(event.wait(10));
  event.post();
  EXPECT_TRUE(event.isPosted());
  EXPECT_TRUE(event.wait(10));
  EXPECT_TRUE(event.wait());  // stays posted: later waiters pass at once
  event.post();               // posting again changes nothing
  EXPECT_TRUE(event.isPosted());
}

TEST(EventSemaphoreTest, ReleasesEveryWaiter) {
  Tessam::EventSemaphore event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&] {
      if (event.wait()) ++released;  // without time-out
    });
  }
  // Some threads may not have reached wait() yet; they pass too, because the event stays posted.
  event.post();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(5, released.load());
}

}  // namespace
