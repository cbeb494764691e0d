/*
 * Drives an application's error manager by hand and checks how it queues messages, hands them to
 * its handlers and triggers the statistics. A message goes from send into the manager's queue, and
 * a call of timeSlice takes it from there to the handlers, which note it in one shared journal. As
 * the handlers share that journal, the order of its entries shows the order of delivery across
 * them. A test calls start before it adds handlers, because they belong to the manager of the
 * running application.
 */
#include "logging/ErrorManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/DCParameter.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/DCErrorHandler.h"
#include "logging/Message.h"
#include "platform/TimeStamp.h"
#include "statistics/StatisticsManager.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/StandardSettings.h"

namespace {

using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::DCErrorHandler;
using Application::ErrorManager;
using Application::Message;
using support::ConfigurationRoot;

// Writes down what reaches it; throws for messages whose id it is told to refuse.
class RecordingHandler : public DCErrorHandler {
 public:
  // The journal and its lock are held by reference and must outlive the handler; the fixture owns
  // both and destroys the application in TearDown.
  RecordingHandler(DCComponent* owner, const std::string& name, std::vector<std::string>& journal,
                   std::mutex& journalLock)
      : DCErrorHandler(owner), journal_(journal), journalLock_(journalLock) {
    setName(name);
  }
  void handleMessage(const Message& message) override {
    std::lock_guard<std::mutex> guard(journalLock_);
    // The entry is made before the throw, so a refused message shows up in the journal too.
    journal_.push_back(name() + ":" + std::to_string(message.id()));
    if (message.id() == refusedId) throw std::runtime_error("refused");
  }
  void updateStatistics() override { ++updates; }

  // The tests send no message with this id, so a handler refuses nothing until it is told to.
  std::uint32_t refusedId = 0xFFFFFFFF;
  int updates = 0;

 private:
  std::vector<std::string>& journal_;
  std::mutex& journalLock_;
};

class ErrorManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeApplicationSettings(root_);
  }
  // Also runs with application_ null, since one test never calls start. The clock is reset here
  // because a fixed time would otherwise carry over into later tests.
  void TearDown() override {
    support::destroyApplication(application_);
    Tessam::Clock::resetForTesting();
  }

  // The error manager runs on no worker: the test gives it its time slices.
  ErrorManager& start() {
    // The reference returned is good only until the application is destroyed; a test that starts
    // several applications has to fetch it anew for each.
    application_ = factory_.createApplication();
    application_->initialize();
    return application_->errorManager();
  }
  // The handler is passed to the manager and the test does not delete it. The pointer returned
  // serves to set refusedId and to read updates.
  RecordingHandler* addHandler(ErrorManager& manager, const std::string& name) {
    auto* handler = new RecordingHandler(&manager, name, journal_, journalLock_);
    manager.addHandler(handler);
    return handler;
  }
  std::string command(const std::string& line, std::uint32_t level = DCComponent::kConsoleLevel) {
    return application_->processInput(line, level, "TEST");
  }
  // Static, so that the posting threads can call it with nothing but the manager captured.
  static void send(ErrorManager& manager, std::uint32_t id) {
    manager.sendMessage(new Message(id, 0, 0, 0, 0, 0));
  }

  ConfigurationRoot root_;
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
  std::vector<std::string> journal_;
  std::mutex journalLock_;
};

TEST_F(ErrorManagerTest, IsAStandardTaskThatOwnsTheStatisticsManager) {
  ErrorManager& manager = start();
  EXPECT_EQ(&manager, application_->component("ERROR MANAGER"));
  EXPECT_EQ("ErrorManager", manager.type());
  EXPECT_TRUE(manager.isType("DCTask"));
  EXPECT_EQ(30u, manager.visibilityLevel());
  auto* statistics =
      dynamic_cast<Application::StatisticsManager*>(manager.component("STATISTICS"));
  ASSERT_NE(nullptr, statistics);
  EXPECT_EQ(statistics, manager.statisticsManager());
  EXPECT_EQ(Application::KeyLocation("MAIN", "STATISTICS MANAGER", ""), statistics->keyLocation());
  // At 0 the number of messages per slice is not held down: a later test leaves this value alone
  // and sees one slice clear the two messages still queued.
  EXPECT_EQ("0", manager.parameter("MAX MESSAGES TO PROCESS")->value());
  EXPECT_EQ("1", manager.parameter("UPDATE CYCLES")->value());
  // The slices reach both: neither can be taken out of the tree.
  addHandler(manager, "H");
  EXPECT_EQ("ERROR: component can not be removed",
            command("ERROR MANAGER:REMOVE COMPONENT STATISTICS"));
  EXPECT_EQ("ERROR: component can not be removed", command("ERROR MANAGER:REMOVE COMPONENT H"));
  EXPECT_NE(nullptr, manager.component("H"));
}

// With a limit of 3, ten messages shrink to 7, 4, 1 and 0, and the fifth slice finds an empty
// queue. The limit counts messages, not deliveries: a slice of three makes six journal entries
// with two handlers.
TEST_F(ErrorManagerTest, HandsEveryMessageToEveryHandlerInOrderWithinTheLimit) {
  ErrorManager& manager = start();
  addHandler(manager, "A");
  addHandler(manager, "B");
  EXPECT_EQ("OK", command("ERROR MANAGER:MODIFY MAX MESSAGES TO PROCESS=3"));
  for (std::uint32_t id = 1; id <= 10; ++id) send(manager, id);
  EXPECT_EQ("10 Messages in queue", command("ERROR MANAGER:NUMBER OF ITEMS"));

  std::vector<std::size_t> left;
  for (int slice = 0; slice < 5; ++slice) {
    manager.timeSlice();
    left.push_back(manager.queuedMessages());
  }
  EXPECT_EQ((std::vector<std::size_t>{7, 4, 1, 0, 0}), left);
  ASSERT_EQ(20u, journal_.size());
  for (std::uint32_t id = 1; id <= 10; ++id) {
    // Both handlers get a message before the next one is taken, so message 4 is found at positions
    // 6 and 7.
    EXPECT_EQ("A:" + std::to_string(id), journal_[2 * (id - 1)]);
    EXPECT_EQ("B:" + std::to_string(id), journal_[2 * (id - 1) + 1]);
  }
}

// The first slice finishes message 1 and stops when B throws on 2, leaving 2 and 3 queued. The
// next slice starts again with 2 for both handlers, so A sees it twice: a handler must cope with a
// repeated message.
TEST_F(ErrorManagerTest, AMessageAHandlerThrowsOnIsOfferedToAllAgainNextSlice) {
  ErrorManager& manager = start();
  addHandler(manager, "A");
  RecordingHandler* b = addHandler(manager, "B");
  b->refusedId = 2;
  send(manager, 1);
  send(manager, 2);
  send(manager, 3);
  EXPECT_THROW(manager.timeSlice(), std::runtime_error);
  EXPECT_EQ(2u, manager.queuedMessages());
  b->refusedId = 0xFFFFFFFF;
  manager.timeSlice();
  EXPECT_EQ(0u, manager.queuedMessages());
  EXPECT_EQ((std::vector<std::string>{"A:1", "B:1", "A:2", "B:2", "A:2", "B:2", "A:3", "B:3"}),
            journal_);
}

// With a value of 1 the updates come at slices 2, 4 and 6, with 2 at slices 3 and 6, and with 0 at
// each slice.
TEST_F(ErrorManagerTest, HandlersUpdateTheirStatisticsEveryUpdateCyclesPlusOneSlices) {
  struct Case {
    const char* cycles;
    std::vector<int> updatesAfterEachSlice;
  };
  const Case cases[] = {{"1", {0, 1, 1, 2, 2, 3}}, {"0", {1, 2, 3, 4, 5, 6}},
                        {"2", {0, 0, 1, 1, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    ErrorManager& manager = start();
    RecordingHandler* handler = addHandler(manager, "A");
    EXPECT_EQ("OK", command(std::string("ERROR MANAGER:MODIFY UPDATE CYCLES=") + c.cycles));
    std::vector<int> seen;
    for (std::size_t slice = 0; slice < c.updatesAfterEachSlice.size(); ++slice) {
      manager.timeSlice();  // an empty queue still counts the cycle
      seen.push_back(handler->updates);
    }
    EXPECT_EQ(c.updatesAfterEachSlice, seen);
    EXPECT_TRUE(journal_.empty());
    // The next round's start overwrites the raw pointer, so this application has to go first. A
    // new one also begins its cycle count afresh.
    support::destroyApplication(application_);
  }
}

// Level 5 is turned away and level 10 is enough. The command name is accepted in lower case as
// well.
TEST_F(ErrorManagerTest, NumberOfItemsNeedsAnOperator) {
  ErrorManager& manager = start();
  send(manager, 1);
  send(manager, 2);
  EXPECT_EQ("ERROR: this command can only be issued by operator",
            command("ERROR MANAGER:NUMBER OF ITEMS", 5));
  EXPECT_EQ("2 Messages in queue", command("ERROR MANAGER:number of items", 10));
}

TEST_F(ErrorManagerTest, EverySliceSavesTheStatistics) {
  root_.write("STATISTICS", "DAILY",
              {{"PATH", root_.file("statistics")},
               {"EXTENSION", ".DAY"},
               {"PURGE AGE", "0"},
               {"TYPE", "DAILY"},
               {"DISPLAY FORMAT", ""}});
  // The clock is fixed before the application starts, which makes the file name predictable: it
  // carries the midnight that ends the day set here.
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 10, 0));
  ErrorManager& manager = start();
  // The cast to a reference throws if the type is wrong, so no null check is needed.
  auto& statistics = dynamic_cast<Application::StatisticsManager&>(*manager.statisticsManager());
  const std::string file = root_.file("statistics/200306150000.DAY");
  manager.timeSlice();  // nothing counted yet: no file
  EXPECT_FALSE(std::filesystem::exists(file));
  statistics.increaseStatistics(1, 2, 0, 5);
  manager.timeSlice();  // no message, but the counters are written
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(16u, std::filesystem::file_size(file));  // group 1, one entry (2, 0): four words
}

// Each message holds its own copy of the data. Giving the original "xy" leaves "abc" in both the
// copied and the assigned message, and destroying the copy does not disturb the assigned one.
TEST_F(ErrorManagerTest, MessagesKeepTheirDataAndCopiesHaveTheirOwn) {
  Message original(7, 1, 2, 3, 4, 5);
  EXPECT_EQ(nullptr, original.data());
  original.setData("abc", 3);
  auto copy = std::make_unique<Message>(original);
  Message assigned(0, 0, 0, 0, 0, 0);
  assigned = original;
  original.setData("xy", 2);
  EXPECT_EQ(3u, copy->dataLength());
  EXPECT_EQ(0, std::memcmp(copy->data(), "abc", 3));
  EXPECT_EQ(0, std::memcmp(assigned.data(), "abc", 3));
  EXPECT_EQ(5u, copy->param5());
  copy.reset();
  EXPECT_EQ(0, std::memcmp(assigned.data(), "abc", 3));
  // A null pointer with length 0 takes the data away again.
  original.setData(nullptr, 0);
  EXPECT_EQ(nullptr, original.data());
  EXPECT_EQ(0u, original.dataLength());
}

// Four threads post 500 messages each while this thread runs the slices, so 2000 journal entries
// are expected. The ids repeat between threads, which is why the total is checked and not the
// order.
TEST_F(ErrorManagerTest, PostersOnManyThreadsLoseNoMessage) {
  ErrorManager& manager = start();
  addHandler(manager, "A");
  constexpr int kPosters = 4;
  constexpr std::uint32_t kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&manager] {
      for (std::uint32_t i = 0; i < kEach; ++i) send(manager, i);
    });
  }
  // The deadline turns a lost message into a failed check instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t handled = 0;
  while (handled < kPosters * kEach && std::chrono::steady_clock::now() < deadline) {
    manager.timeSlice();
    // Taken after timeSlice and released at the end of each round: the handler locks the same
    // mutex on this thread during the slice, so holding it across the call would deadlock.
    std::lock_guard<std::mutex> guard(journalLock_);
    handled = journal_.size();
  }
  for (std::thread& poster : posters) poster.join();
  // With the posters joined nothing more can arrive, so this slice picks up whatever the loop left
  // behind.
  manager.timeSlice();
  EXPECT_EQ(kPosters * kEach, journal_.size());
  EXPECT_EQ(0u, manager.queuedMessages());
}

}  // namespace
