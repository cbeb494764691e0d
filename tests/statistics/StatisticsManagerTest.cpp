/*
 * Drives a statistics manager inside a whole application built from configuration sections written
 * by the tests, with the clock pinned to June 2003 so that period ends and file names are known.
 * Sections must be written before start(), which builds and initializes the application. Counts go
 * in through increaseStatistics() and come back as console replies through command(). A restart is
 * destroyApplication() followed by start() over the same root_, so counts that survive it were
 * read from the saved files.
 */
#include "statistics/StatisticsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/ErrorManager.h"
#include "platform/TimeStamp.h"
#include "statistics/DCStatistics.h"
#include "support/ApplicationTeardown.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/StandardSettings.h"

namespace {

namespace fs = std::filesystem;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::DCStatistics;
using Application::StatisticsManager;
using support::ConfigurationRoot;

class StatisticsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeApplicationSettings(root_);
    // Every statistics keeps its files in one directory for a day unless it says more.
    root_.write("STATISTICS", "DEFAULT",
                {{"PATH", root_.file("statistics")},
                 {"EXTENSION", ".STAT"},
                 {"PURGE AGE", "86400"},
                 {"TYPE", "TOTAL"},
                 {"DISPLAY FORMAT", "%Y-%m-%d"}});
    // These sections leave out the path and purge age, which come from DEFAULT. Both write to one
    // directory, so the differing extensions keep their files apart.
    root_.write("STATISTICS", "HOURLY", {{"TYPE", "HOURLY"}, {"EXTENSION", ".HOUR"}});
    root_.write("STATISTICS", "DAILY", {{"TYPE", "DAILY"}, {"EXTENSION", ".DAY"}});
    // 10:20 lies inside the hour that ends at 11:00 and the day that ends at the next midnight.
    Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 10, 20));
  }
  void TearDown() override {
    // The application goes first, while the clock is still pinned. After a failed start the
    // pointer may be null, which the teardown accepts.
    support::destroyApplication(application_);
    Tessam::Clock::resetForTesting();
  }

  // The pointer is stored before initialize(), so TearDown() can still destroy the application if
  // that throws. The returned reference dies with the application: after a restart, take a new
  // one. Calling this twice without a teardown between would lose the first application.
  StatisticsManager& start() {
    application_ = factory_.createApplication();
    application_->initialize();
    return dynamic_cast<StatisticsManager&>(*application_->errorManager().statisticsManager());
  }
  // As the console answers: an exception's message is the reply.
  std::string command(const std::string& line, std::uint32_t level = DCComponent::kConsoleLevel) {
    try {
      // The prefix routes the line down the component tree, so "HOURLY:GET 0 1" is sent as "ERROR
      // MANAGER:STATISTICS:HOURLY:GET 0 1".
      return application_->processInput("ERROR MANAGER:STATISTICS:" + line, level, "TEST");
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  std::string statisticsFile(const std::string& name) const {
    return root_.file("statistics/" + name);
  }

  ConfigurationRoot root_;
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
};

TEST_F(StatisticsManagerTest, FilesOneStatisticsPerTypeAndFeedsThemAll) {
  root_.write("STATISTICS", "OTHER DAILY", {{"TYPE", "DAILY"}, {"EXTENSION", ".D2"}});
  StatisticsManager& manager = start();
  // DEFAULT is the source of defaults, not a statistics of the tree.
  EXPECT_EQ(3u, manager.numberOfComponents());
  EXPECT_EQ(nullptr, manager.component("DEFAULT"));
  EXPECT_TRUE(manager.hasDefaultComponent());
  // Of two daily ones, the one filed later (OTHER DAILY, in name order) is fed.
  EXPECT_EQ(manager.component("OTHER DAILY"), &manager.statistics(DCStatistics::kDaily));
  EXPECT_EQ(manager.component("HOURLY"), &manager.statistics(DCStatistics::kHourly));
  try {
    manager.statistics(3);
    ADD_FAILURE() << "no monthly statistics";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("StatisticsManager::statistics(): statistics of type 3 does not exists.",
                 error.what());
  }

  // The first three numbers select the counter and the last is the amount. GET may leave out
  // trailing selectors, so "GET 2 1" also answers 7.
  manager.increaseStatistics(2, 1, 4, 7);
  EXPECT_EQ("Statistics 7", command("HOURLY:GET 2 1"));
  EXPECT_EQ("Statistics 7", command("OTHER DAILY:GET 2 1 4"));
  EXPECT_EQ("Statistics 0", command("DAILY:GET 2 1"));
  // The other still answers its commands.
  EXPECT_EQ("Number of groups 1", command("DAILY:NUMBER OF GROUPS"));
}

TEST_F(StatisticsManagerTest, SavedCountersComeBackAfterARestart) {
  StatisticsManager& manager = start();
  manager.increaseStatistics(0, 3, 0, 5);
  manager.increaseStatistics(1, 0, 0, -2);
  manager.saveStatistics();
  // The files carry the end of their periods: 11:00 and midnight.
  EXPECT_TRUE(fs::exists(statisticsFile("200306141100.HOUR")));
  EXPECT_TRUE(fs::exists(statisticsFile("200306150000.DAY")));
  support::destroyApplication(application_);

  // 10:40 is still in the same hour and day, so both saved files are the current ones when the
  // application starts again.
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 10, 40));
  start();
  EXPECT_EQ("Statistics 5", command("HOURLY:GET 0 3"));
  EXPECT_EQ("Statistics -2", command("DAILY:GET 1"));
  EXPECT_EQ("Reset time 2003 June 15 00:00:00", command("DAILY:RESET TIME"));
}

TEST_F(StatisticsManagerTest, AnEndedPeriodIsWrittenToItsOwnFileAndTheNextStartsEmpty) {
  StatisticsManager& manager = start();
  manager.increaseStatistics(0, 1, 0, 4);
  manager.saveStatistics();
  // Passing 11:00 does not close the hour by itself; the next save does. The hour file therefore
  // gets 4 + 1 = 5, the new hour starts from zero and takes 2, and the day keeps all 7.
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 11, 0, 0, 1));
  manager.increaseStatistics(0, 1, 0, 1);  // still counted in the hour that just ended
  manager.saveStatistics();
  manager.increaseStatistics(0, 1, 0, 2);
  manager.saveStatistics();
  EXPECT_EQ("Statistics 2", command("HOURLY:GET 0 1"));
  EXPECT_EQ("Statistics 7", command("DAILY:GET 0 1"));
  support::destroyApplication(application_);

  // The hour ending at 11:00 kept its five; the next one holds two.
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 10, 59));
  // The clock at start selects the file: 10:59 loads the hour ending at 11:00, and 11:30 below
  // loads the one ending at 12:00.
  start();
  EXPECT_EQ("Statistics 5", command("HOURLY:GET 0 1"));
  support::destroyApplication(application_);
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 11, 30));
  start();
  EXPECT_EQ("Statistics 2", command("HOURLY:GET 0 1"));
}

TEST_F(StatisticsManagerTest, AdministratorsAddAndRemoveStatistics) {
  start();
  struct Step {
    const char* line;
    std::uint32_t level;
    const char* reply;
  };
  // The steps run in order and build on each other. The name is put in upper case, so adding
  // "WEEKLY" after "weekly" is a duplicate and is refused.
  const Step steps[] = {
      {"ADD STATISTICS weekly", 10, "ERROR: this command can only be issued by administrator"},
      {"REMOVE STATISTICS DAILY", 10, "ERROR: this command can only be issued by administrator"},
      {"ADD STATISTICS weekly", 20, "Statistics added WEEKLY"},
      {"ADD STATISTICS WEEKLY", 20, "Statistics NOT added WEEKLY"},
      {"ADD STATISTICS", 20, "ADD STATISTICS: no statistics name given"},
      {"REMOVE STATISTICS daily", 20, "Statistics removed DAILY"},
      // Without a section of its own it takes every value from DEFAULT: a total.
      {"WEEKLY:RESET TIME", 10, "Reset time 2100 January 01 00:00:00"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(step.reply, command(step.line, step.level));
  }
  StatisticsManager& manager =
      dynamic_cast<StatisticsManager&>(*application_->errorManager().statisticsManager());
  EXPECT_EQ(nullptr, manager.component("DAILY"));
  EXPECT_THROW(manager.statistics(DCStatistics::kDaily), std::runtime_error);
  EXPECT_EQ(manager.component("WEEKLY"), &manager.statistics(DCStatistics::kTotal));
  // Its configuration stays: the next start has it again.
  EXPECT_TRUE(fs::exists(root_.file("STATISTICS/DAILY")));
}

TEST_F(StatisticsManagerTest, TheScheduledRunDeletesExpiredFilesAndSaysHowMany) {
  root_.write("MAIN", "STATISTICS MANAGER",
              {{"ACTION DAY OF WEEK", "EVERY DAY"},
               {"ACTION FREQUENCY", "ALWAYS"},
               {"ACTION TIME", "00:00"},
               {"OPERATIONAL", "YES"},
               {"TASK PRIORITY", "1"},
               {"THREAD NAME", "NULL"}});
  fs::create_directories(root_.file("statistics"));
  // The names give the period ends, compared here with 10:20 on the 14th and a limit of 86400
  // seconds. The hour ending at 10:00 on the 13th is 87600 seconds old and goes; the one ending at
  // 11:00 is 84000 and stays.
  for (const char* name : {"200306121100.HOUR", "200306131000.HOUR", "200306131100.HOUR",
                           "200306140000.DAY", "200306150000.DAY", "notes.HOUR"}) {
    support::writeFile(statisticsFile(name), "");
  }
  StatisticsManager& manager = start();
  support::ScopedCapture capture;  // after the start: the application logs to its own file
  manager.timeSlice();
  // A day or more past their end: the first two hours; the daily file of the 14th ended
  // only 10:20 ago. The stray name is reported and left.
  EXPECT_FALSE(fs::exists(statisticsFile("200306121100.HOUR")));
  EXPECT_FALSE(fs::exists(statisticsFile("200306131000.HOUR")));
  EXPECT_TRUE(fs::exists(statisticsFile("200306131100.HOUR")));
  EXPECT_TRUE(fs::exists(statisticsFile("200306140000.DAY")));
  EXPECT_TRUE(fs::exists(statisticsFile("notes.HOUR")));
  EXPECT_EQ(1u, capture.log().count(50, "STATISTICS:Files purged : 2"));
}

TEST_F(StatisticsManagerTest, CountingSavingAndCommandsOnManyThreadsLoseNothing) {
  root_.write("STATISTICS", "MONTHLY", {{"TYPE", "PER MONTH"}, {"EXTENSION", ".MONTH"}});
  StatisticsManager& manager = start();
  // MONTHLY was created at start from its section. Removing it leaves the name free for the first
  // ADD of the operator thread, while the section remains for each later ADD.
  command("REMOVE STATISTICS MONTHLY", 20);
  constexpr int kCounters = 3;
  constexpr int kEach = 2000;
  std::atomic<bool> counting{true};
  std::vector<std::thread> threads;
  for (int c = 0; c < kCounters; ++c) {
    threads.emplace_back([&manager] {
      for (int i = 0; i < kEach; ++i) manager.increaseStatistics(0, 1, 2, 1);
    });
  }
  std::thread saver([&] {
    while (counting.load()) manager.saveStatistics();
  });
  std::thread operatorThread([&] {
    for (int i = 0; counting.load() && i < 200; ++i) {
      command("ADD STATISTICS MONTHLY", 20);
      command("HOURLY:GET 0 1");
      command("REMOVE STATISTICS MONTHLY", 20);
    }
  });
  // The counting threads must be joined before the flag is cleared, so that saves and commands
  // overlap the counting. The saver loops until the flag drops, so joining it first would hang.
  for (std::thread& thread : threads) thread.join();
  counting.store(false);
  saver.join();
  operatorThread.join();
  // Counts made after the saver's last pass are written here; the check after the restart relies
  // on the file holding all 3 * 2000 = 6000.
  manager.saveStatistics();
  EXPECT_EQ("Statistics " + std::to_string(kCounters * kEach), command("HOURLY:GET 0 1"));
  EXPECT_EQ("Statistics " + std::to_string(kCounters * kEach), command("DAILY:GET 0 1 2"));
  support::destroyApplication(application_);
  start();
  EXPECT_EQ("Statistics " + std::to_string(kCounters * kEach), command("DAILY:GET 0 1"));
}

}  // namespace
