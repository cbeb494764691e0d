/*
 * Checks the recording of scope entries and exits, which a trace object makes in its constructor
 * and destructor. The switch and the records are static and shared by all tests and threads, so
 * the fixture resets them around each test. Tests switch recording on, let scopes end and then
 * compare the records.
 */
#include "platform/ScopeTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Tessam::ScopeTrace;

class ScopeTraceTest : public ::testing::Test {
 protected:
  ScopeTraceTest() { ScopeTrace::clear(); }
  ~ScopeTraceTest() override {
    // Switching off comes first, and without it the test of the default state could fail after
    // another test.
    ScopeTrace::setEnabled(false);
    ScopeTrace::clear();
  }
  static std::vector<std::string> events() {
    std::vector<std::string> result;
    for (const auto& r : ScopeTrace::records()) {
      result.push_back((r.event == ScopeTrace::Event::Enter ? "enter " : "leave ") + r.scope);
    }
    return result;
  }
};

TEST_F(ScopeTraceTest, IsOffByDefault) {
  EXPECT_FALSE(ScopeTrace::isEnabled());
  { ScopeTrace trace("quiet"); }
  EXPECT_TRUE(ScopeTrace::records().empty());
}

TEST_F(ScopeTraceTest, RecordsNestedScopesInOrder) {
  ScopeTrace::setEnabled(true);
  {
    ScopeTrace outer("outer");
    { ScopeTrace inner(std::string("inner")); }
  }
  EXPECT_EQ((std::vector<std::string>{"enter outer", "enter inner", "leave inner", "leave outer"}),
            events());
  const auto records = ScopeTrace::records();
  EXPECT_EQ(records.front().thread, records.back().thread);
}

TEST_F(ScopeTraceTest, PairsEntriesWithExitsAcrossSwitching) {
  {
    ScopeTrace before("before");  // entered while off: no exit either
    ScopeTrace::setEnabled(true);
  }
  {
    ScopeTrace during("during");
    ScopeTrace::setEnabled(false);
  }  // entered while on: its exit is still recorded
  // "before" ends while recording is on and still leaves nothing, so the state at entry decides
  // for both events.
  EXPECT_EQ((std::vector<std::string>{"enter during", "leave during"}), events());
}

TEST_F(ScopeTraceTest, CollectsFromManyThreadsAndKeepsTheNewest) {
  ScopeTrace::setEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // Each pass builds and destroys one object: 4 threads x 2000 passes x 2 events = 16000
      // records.
      for (int i = 0; i < 2000; ++i) ScopeTrace trace("work");
    });
  }
  // Joining first makes the two events of "last" the newest.
  for (auto& thread : threads) thread.join();
  { ScopeTrace last("last"); }
  const auto records = ScopeTrace::records();
  ASSERT_EQ(ScopeTrace::kMaxRecords, records.size());  // 16002 made, the oldest dropped
  EXPECT_EQ("last", records.back().scope);
  EXPECT_EQ(ScopeTrace::Event::Leave, records.back().event);
}

}  // namespace
