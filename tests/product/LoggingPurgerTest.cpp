#include "product/LoggingFilePurger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "hosting/DCApplication.h"
#include "platform/TimeStamp.h"
#include "product/LimitingPurgerManager.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"
#include "purging/PurgerManager.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/RemoteSettings.h"

namespace {

namespace fs = std::filesystem;
using Application::DCApplication;
using Application::DCComponent;
using Application::PurgerManager;
using support::ConfigurationRoot;
using Zedazuvo::LimitingPurgerManager;
using Zedazuvo::LoggingFilePurger;
using Zedazuvo::ZedazuvoFactory;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;

// A purger's complete section: without a DEFAULT purger every value is its own.
ConfigurationRoot::Keys purgerSection(const std::string& directory) {
  return {{"TASK PRIORITY", "0"},
          {"THREAD NAME", "MAIN"},
          {"OPERATIONAL", "YES"},
          {"ACTION TIME", "03:00"},
          {"ACTION DAY OF WEEK", "EVERY DAY"},
          {"ACTION FREQUENCY", "ONCE PER DAY"},
          {"PURGE DIRECTORY", directory},
          {"PROCESS SUBDIRECTORIES", "YES"},
          {"FILE WILDCARD", "*.tmp"},
          {"MAX FILES TO PURGE", "0"},
          {"PURGE AGE", "1"}};
}

class LoggingPurgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("MAIN", "LOG FILE",
                {{"LOGGING LEVEL", "60"},
                 {"SIZE LIMIT", "10000000"},
                 {"FILE NAME", root_.file("kelvara.log")}});
    root_.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
    support::writeRemoteSettings(root_);
    root_.write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", root_.file("transfer.log")}});
    root_.write("THREADS", "DEFAULT",
                {{"PRIORITY LEVEL", "NO CHANGE"},
                 {"MAX SLEEP TIME", "1000"},
                 {"EXIT AFTER EXCEPTION", "NO"}});
    root_.write("THREADS", "MAIN", {});
    // Never a purger, nor a source of defaults, in the product.
    root_.write("PURGERS", "DEFAULT", purgerSection(root_.file("default-dir")));
    root_.write("PURGERS", "NIGHTLY", purgerSection(root_.file("spool")));
  }
  void TearDown() override { support::destroyApplication(application_); }

  // The product's application, started; its workers stay blocked (not posted), so the
  // test runs the purger itself.
  DCApplication& start() {
    application_ = factory_.createApplication();
    application_->initialize();
    return *application_;
  }
  // A file written two days ago.
  std::string oldFile(const std::string& relative) {
    const std::string path = root_.file("spool/" + relative);
    fs::create_directories(fs::path(path).parent_path());
    support::writeFile(path, "12345");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    return path;
  }
  // The transfer log's lines after their time prefix ("hh:mm:ss ").
  std::vector<std::string> transferRecords() const {
    std::vector<std::string> records;
    const std::string text = support::readFile(root_.file("transfer.log"));
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) records.push_back(line.substr(blank + 1));
    }
    return records;
  }

  ConfigurationRoot root_;
  ZedazuvoFactory factory_;
  DCApplication* application_ = nullptr;
};

TEST_F(LoggingPurgerTest, ProductManagerHasNoDefaultAndMakesLoggingPurgers) {
  DCApplication& application = start();

  PurgerManager& manager = application.purgerManager();
  EXPECT_NE(nullptr, dynamic_cast<LimitingPurgerManager*>(&manager));
  EXPECT_EQ(application.component("PURGER MANAGER"), &manager);
  EXPECT_EQ("PurgerManager", manager.type());
  EXPECT_FALSE(manager.hasDefaultComponent());
  ASSERT_EQ(1u, manager.numberOfComponents());
  auto* nightly = dynamic_cast<LoggingFilePurger*>(manager.component("NIGHTLY"));
  ASSERT_NE(nullptr, nightly);
  EXPECT_EQ("FilePurger", nightly->type());
  EXPECT_EQ(0u, application.processInput("REMOVE PERMANENTLY PURGER MANAGER", kConsole, "TEST")
                    .rfind("ERROR: ", 0));
}

TEST_F(LoggingPurgerTest, EachDeletionIsOneDeleteLineWithoutTarget) {
  const std::vector<std::string> files = {oldFile("a.tmp"), oldFile("b.tmp"),
                                          oldFile("deeper/c.tmp")};
  oldFile("keep.dat");
  DCApplication& application = start();
  auto& nightly = dynamic_cast<LoggingFilePurger&>(
      *application.purgerManager().component("NIGHTLY"));

  nightly.scheduledTimeSlice();

  const std::vector<std::string> records = transferRecords();
  ASSERT_EQ(3u, records.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_FALSE(fs::exists(files[i]));
    const std::string expectedStart = "NIGHTLY DELETE \"" + files[i] + "\" \"-\" ";
    EXPECT_EQ(0u, records[i].rfind(expectedStart, 0)) << records[i];
    EXPECT_EQ(" 5 0 -", records[i].substr(records[i].size() - 6)) << records[i];
  }
}

TEST_F(LoggingPurgerTest, FtpFilesAreRecordedWithoutThePassword) {
  DCApplication& application = start();
  auto& nightly = dynamic_cast<LoggingFilePurger&>(
      *application.purgerManager().component("NIGHTLY"));

  nightly.fileDeleted("ftp://joe:secret@127.0.0.1:2121/out/a.tmp",
                      Tessam::TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0), 7, 0, "");

  const std::vector<std::string> records = transferRecords();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("NIGHTLY DELETE \"ftp://joe@127.0.0.1:2121/out/a.tmp\" \"-\" 2024.03.01 12:00:00 7 0 -",
            records[0]);
}

}  // namespace
