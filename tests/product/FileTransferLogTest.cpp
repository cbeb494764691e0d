#include "product/FileTransferLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "configuration/KeyLocation.h"
#include "platform/Files.h"
#include "platform/TimeStamp.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

namespace {

using Application::KeyLocation;
using Tessam::Clock;
using Tessam::TimeStamp;
using Zedazuvo::FileTransferLog;
using support::readFile;

constexpr std::uint32_t kHour = 3600 * 1000;
constexpr const char* kName = "FILE TRANSFER LOG";

class FileTransferLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("logs"));
    logName_ = root_.file("logs/transfer.log");
    // On the real day: the new file counts as written today.
    Clock::resetForTesting();
    today_ = TimeStamp().day();
    setClock(today_, 10 * kHour + 20 * 60000 + 30000);  // 10:20:30
    root_.write("MAIN", kName, {{"FILE NAME", logName_}});
    log_ = std::make_unique<FileTransferLog>(KeyLocation("MAIN", kName, ""), nullptr, kName);
    log_->initialize();
  }

  void TearDown() override {
    log_.reset();
    Clock::resetForTesting();
  }

  static void setClock(std::uint32_t day, std::uint32_t milliseconds) {
    Clock::setForTesting(TimeStamp(day, milliseconds));
  }

  support::ConfigurationRoot root_;  // first: the store goes after the log
  std::string logName_;
  std::uint32_t today_ = 0;
  std::unique_ptr<FileTransferLog> log_;
};

TEST_F(FileTransferLogTest, WritesEachEventAsOneLine) {
  const TimeStamp fileTime = TimeStamp::fromLocal(2003, 1, 2, 3, 4, 5);
  const std::string longPath = "/data/" + std::string(5000, 'p') + "/a.dat";
  struct Case {
    const char* name;
    const char* task;
    std::string source;
    std::string target;
    const char* action;
    std::uint64_t size;
    std::uint32_t code;
    const char* error;
    std::string line;
  };
  const Case cases[] = {
      {"copied", "MOVER 1", "/in/a.dat", "/out/a.dat", "COPY", 1234, 0, "",
       "10:20:30 MOVER 1 COPY \"/in/a.dat\" \"/out/a.dat\" 2003.01.02 03:04:05 1234 0 -\r\n"},
      {"failed", "MOVER 1", "/in/a.dat", "ftp://host/out/a.dat", "MOVE", 0, 65535,
       "connection \"lost\"",
       "10:20:30 MOVER 1 MOVE \"/in/a.dat\" \"ftp://host/out/a.dat\" 2003.01.02 03:04:05 0 "
       "65535 \"connection \"lost\"\"\r\n"},
      {"deleted", "PURGER", "/old/b.dat", "-", "DELETE", 7, 0, "",
       "10:20:30 PURGER DELETE \"/old/b.dat\" \"-\" 2003.01.02 03:04:05 7 0 -\r\n"},
      {"beyond 4 GiB", "MOVER 2", "/in/big", "/out/big", "COPY", 5000000000ull, 0, "",
       "10:20:30 MOVER 2 COPY \"/in/big\" \"/out/big\" 2003.01.02 03:04:05 5000000000 0 -\r\n"},
      {"long path", "MOVER 3", longPath, "/out/a.dat", "COPY", 1, 0, "",
       "10:20:30 MOVER 3 COPY \"" + longPath + "\" \"/out/a.dat\" 2003.01.02 03:04:05 1 0 -\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = Tessam::fileSize(logName_);
    log_->logFileEvent(c.task, c.source, c.target, c.action, fileTime, c.size, c.code, c.error);
    EXPECT_EQ(c.line, readFile(logName_).substr(before));
  }
}

TEST_F(FileTransferLogTest, OffersOnlyTheHeadingOfItsColumns) {
  EXPECT_EQ("", log_->getDisplayTableNames());
  const std::string heading =
      "Time \"Task name\" Action \"Source file\" \"Target file\" \"File time\" \"File size\" "
      "\"Error code\" \"Error text\" ";
  EXPECT_EQ(heading, log_->getDisplayTableColumns("ANY"));
  EXPECT_EQ(heading, log_->getDisplayTableColumns(""));
  EXPECT_EQ("", log_->getDisplayTableData("ANY", 1, 0));
  EXPECT_EQ("FormatedLogFile", log_->type());
}

TEST_F(FileTransferLogTest, CannotBeRemovedPermanently) {
  EXPECT_FALSE(log_->canRemovePermanently());
  EXPECT_THROW(log_->removePermanently(), std::runtime_error);
  EXPECT_TRUE(Tessam::fileExists(root_.file(std::string("MAIN/") + kName)));
}

TEST_F(FileTransferLogTest, SetsTheDayAsideAfterMidnight) {
  const TimeStamp fileTime = TimeStamp::fromLocal(2003, 1, 2, 3, 4, 5);
  setClock(today_, 24 * kHour - 1000);
  log_->logFileEvent("MOVER", "/in/a", "/out/a", "COPY", fileTime, 1, 0, "");
  setClock(today_ + 1, 2000);
  log_->logFileEvent("MOVER", "/in/b", "/out/b", "COPY", fileTime, 2, 0, "");

  EXPECT_EQ("23:59:59 MOVER COPY \"/in/a\" \"/out/a\" 2003.01.02 03:04:05 1 0 -\r\n",
            readFile(logName_ + TimeStamp(today_, 0).format("%Y%m%d")));
  EXPECT_EQ("00:00:02 MOVER COPY \"/in/b\" \"/out/b\" 2003.01.02 03:04:05 2 0 -\r\n",
            readFile(logName_));
}

}  // namespace
