/*
 * Runs one file mover and one file purger once over prepared directories and reads the resulting
 * counts back through the error manager's statistics commands. The fixture writes the sections and
 * files but leaves the error manager's section out; the first test writes it again before start(),
 * and the second keeps it out to show that the work is done all the same.
 */
#include "product/ProductStatistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hosting/DCApplication.h"
#include "logging/ErrorManager.h"
#include "platform/TimeStamp.h"
#include "product/FileMover.h"
#include "product/FileTransferManager.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"
#include "purging/FilePurger.h"
#include "purging/PurgerManager.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/StandardSettings.h"

namespace {

namespace fs = std::filesystem;
using Application::DCApplication;
using Application::DCComponent;
using support::ConfigurationRoot;
using Zedazuvo::ZedazuvoApplication;

class ProductStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeApplicationSettings(root_);
    // Only a configuration that has the error manager's section keeps statistics.
    std::filesystem::remove(root_.file("MAIN/ERROR MANAGER"));
    root_.write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", root_.file("transfer.log")}});
    // The part of the section that mover and purger share; each copies it and appends its own
    // keys.
    const ConfigurationRoot::Keys schedule = {{"TASK PRIORITY", "0"},
                                              {"THREAD NAME", "NULL"},
                                              {"OPERATIONAL", "YES"},
                                              {"ACTION TIME", "00:00"},
                                              {"ACTION DAY OF WEEK", "EVERY DAY"},
                                              {"ACTION FREQUENCY", "ALWAYS"}};
    ConfigurationRoot::Keys mover = schedule;
    mover.insert(mover.end(), {{"FILE WILDCARD", "*.txt"},
                               {"SOURCE DIRECTORY", root_.file("inbox")},
                               {"TEMPORARY EXTENSION", ".part"},
                               {"TARGET DIRECTORY", root_.file("outbox")},
                               {"MAX FILES TO MOVE", "0"},
                               {"PROCESS SUBDIRECTORIES", "NO"},
                               {"DELETE SOURCE FILES", "YES"},
                               {"OVERWRITE TARGET FILE", "ALWAYS"}});
    root_.write("FILE MOVERS", "M", mover);
    ConfigurationRoot::Keys purger = schedule;
    purger.insert(purger.end(), {{"PURGE DIRECTORY", root_.file("spool")},
                                 {"PROCESS SUBDIRECTORIES", "NO"},
                                 {"FILE WILDCARD", "*.tmp"},
                                 {"MAX FILES TO PURGE", "0"},
                                 {"PURGE AGE", "1"}});
    root_.write("PURGERS", "P", purger);

    // Two files to move and one that cannot be (a directory holds its target name), two
    // old files to purge.
    fs::create_directories(root_.file("inbox"));
    fs::create_directories(root_.file("spool"));
    // The sizes decide the KiB count expected below. Each file is rounded up by itself: 1 byte
    // counts as 1 and 2000 bytes as 2, together 3, whereas rounding the sum of 2001 bytes would
    // give 2. The byte of b.txt is not in the count because its transfer fails.
    support::writeFile(root_.file("inbox/a.txt"), "a");
    support::writeFile(root_.file("inbox/b.txt"), "b");
    support::writeFile(root_.file("inbox/c.txt"), std::string(2000, 'c'));
    // The entry inside keeps the directory from being empty, so a plain remove or rename cannot
    // clear b.txt out of the way even though overwriting is set to ALWAYS.
    fs::create_directories(root_.file("outbox/b.txt/occupied"));
    for (const char* name : {"old1.tmp", "old2.tmp"}) {
      const std::string path = root_.file(std::string("spool/") + name);
      support::writeFile(path, "x");
      // Set after the file is written, since writing would make it new again; 72 hours back puts
      // it past the purge age.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(72));
    }
  }
  void TearDown() override { support::destroyApplication(application_); }

  ZedazuvoApplication& start() {
    application_ = factory_.createApplication();
    application_->initialize();
    return static_cast<ZedazuvoApplication&>(*application_);
  }
  std::string command(const std::string& line) {
    return application_->processInput(line, DCComponent::kConsoleLevel, "TEST");
  }
  // Calls the slices directly on the test's thread, so the work is finished on return and the
  // counts can be read without waiting for a worker.
  void runMoverAndPurger(ZedazuvoApplication& application) {
    dynamic_cast<Zedazuvo::FileMover&>(*application.fileTransferManager().component("M"))
        .scheduledTimeSlice();
    dynamic_cast<Application::FilePurger&>(*application.purgerManager().component("P"))
        .scheduledTimeSlice();
  }

  ConfigurationRoot root_;
  Zedazuvo::ZedazuvoFactory factory_;
  DCApplication* application_ = nullptr;
};

TEST_F(ProductStatisticsTest, MoversAndPurgersCountTheirWorkInEveryStatistics) {
  // Must come before start(), because the section decides whether there is an error manager at
  // all.
  support::writeErrorManagerSettings(root_);
  root_.write("STATISTICS", "HOURLY",
              {{"PATH", root_.file("statistics")},
               {"EXTENSION", ".HOUR"},
               {"PURGE AGE", "86400"},
               {"TYPE", "HOURLY"},
               {"DISPLAY FORMAT", ""}});
  // Both statistics write to the same directory and are told apart by their extension.
  root_.write("STATISTICS", "DAILY",
              {{"PATH", root_.file("statistics")},
               {"EXTENSION", ".DAY"},
               {"PURGE AGE", "86400"},
               {"TYPE", "DAILY"},
               {"DISPLAY FORMAT", ""}});
  ZedazuvoApplication& application = start();
  runMoverAndPurger(application);

  struct Expected {
    const char* what;
    const char* query;
    const char* reply;
  };
  // The second number of GET picks the counter, 0 to 4 here. For example, "GET 0 1" asks for the
  // KiB and gets "Statistics 3".
  const Expected expected[] = {
      {"files transferred", "GET 0 0", "Statistics 2"},
      {"the same, as GET RECORDS asks", "GET RECORDS", "Statistics 2"},
      {"KiB transferred (1 + 2)", "GET 0 1", "Statistics 3"},
      {"failed transfers", "GET 0 2", "Statistics 1"},
      {"files purged", "GET 0 3", "Statistics 2"},
      {"failed deletions", "GET 0 4", "Statistics 0"},
  };
  // One run of mover and purger must show up in full in both statistics, not be shared out between
  // them.
  for (const char* statistics : {"HOURLY", "DAILY"}) {
    for (const Expected& e : expected) {
      SCOPED_TRACE(std::string(statistics) + ": " + e.what);
      EXPECT_EQ(e.reply, command(std::string("ERROR MANAGER:STATISTICS:") + statistics + ":" +
                                 e.query));
    }
  }
  // The next slice of the error manager writes them down.
  application.errorManager().timeSlice();
  // is_empty() throws for a path that does not exist, so this also requires the directory to have
  // been made.
  EXPECT_FALSE(fs::is_empty(root_.file("statistics")));
}

TEST_F(ProductStatisticsTest, WithoutAnErrorManagerSectionNothingIsCounted) {
  ZedazuvoApplication& application = start();
  EXPECT_EQ(nullptr, application.component("ERROR MANAGER"));
  EXPECT_EQ(nullptr, application.errorManagerPointer());
  runMoverAndPurger(application);
  // One file moved and one purged show that both slices ran to their work without anything to
  // count in.
  EXPECT_TRUE(fs::exists(root_.file("outbox/a.txt")));
  EXPECT_FALSE(fs::exists(root_.file("spool/old1.tmp")));
}

}  // namespace
