/*
 * Drives a FormatedLogFile through real files with a clock that the tests set by hand, and
 * compares whole file contents, so a missing, extra or torn line fails. The fixture writes the
 * component's configuration, starts the log from it and hands it to the test, which logs lines,
 * moves the clock over midnight or changes the file name, then reads the files back. The faults
 * are real ones too: a missing directory, archive names already taken, a full device. Where the
 * log has to report trouble, a capturing log collects the reports.
 */
#include "logging/FormatedLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/DCComponent.h"
#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "configuration/KeyLocation.h"
#include "platform/Files.h"
#include "platform/TimeStamp.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

namespace {

using Application::DCParameter;
using Application::FormatedLogFile;
using Application::KeyLocation;
using Tessam::Clock;
using Tessam::TimeStamp;
using support::readFile;
using support::writeFile;

// In milliseconds, the unit setClock() takes for the time within a day; 12 * kHour is noon.
constexpr std::uint32_t kHour = 3600 * 1000;
constexpr const char* kComponent = "TRANSFER LOG";

// The full text of the exception for a file that cannot be opened. Both initialize() and
// parameterModified() must throw exactly this, and modifyParameter() returns it behind its own
// prefix.
std::string unavailable(const std::string& name) {
  return "LogFile::parameterModified(): File " + name + " is unavailable for error logging";
}

// Pins the clock at noon before each test, which is why most expected lines begin with 12:00:00. A
// test that needs another time calls setClock() itself, before start() if the start depends on the
// day.
class FormatedLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("logs"));
    logName_ = root_.file("logs/transfer.log");
    // The clock stays on the real day: files just written count as written today.
    Clock::resetForTesting();
    // Read while the clock is still the real one; after setClock() a TimeStamp() would give back
    // the time that was set.
    today_ = TimeStamp().day();
    setClock(today_, 12 * kHour);
  }

  void TearDown() override {
    // The log goes while the test's clock still holds; the clock is shared by the whole process
    // and must not leak into the next test.
    log_.reset();
    Clock::resetForTesting();
  }

  static void setClock(std::uint32_t day, std::uint32_t milliseconds) {
    Clock::setForTesting(TimeStamp(day, milliseconds));
  }

  void configure(const std::string& name) {
    root_.write("MAIN", kComponent, {{"FILE NAME", name}});
  }

  // Writes the current logName_ into the configuration first, so a test chooses another file by
  // assigning logName_ before the call. If initialize() throws, log_ already owns the new object
  // and TearDown() releases it.
  FormatedLogFile& start() {
    configure(logName_);
    log_ = std::make_unique<FormatedLogFile>(KeyLocation("MAIN", kComponent, ""), nullptr,
                                             kComponent);
    log_->initialize();
    return *log_;
  }

  // The name a set-aside file gets: the day is appended after the extension, so transfer.log of 5
  // March 2024 becomes transfer.log20240305.
  static std::string dated(const std::string& name, std::uint32_t day) {
    return name + TimeStamp(day, 0).format("%Y%m%d");
  }

  support::ConfigurationRoot root_;  // first: the store goes after the log
  std::string logName_;
  std::uint32_t today_ = 0;
  std::unique_ptr<FormatedLogFile> log_;
};

TEST_F(FormatedLogFileTest, DeclaresItsTypeAndFileName) {
  FormatedLogFile& log = start();
  EXPECT_EQ("FormatedLogFile", log.type());
  EXPECT_TRUE(log.isType("FormatedLogFile"));
  EXPECT_TRUE(log.isType("DCConfigurableComponent"));
  // The error texts speak of LogFile, yet this component does not count as one.
  EXPECT_FALSE(log.isType("LogFile"));
  EXPECT_EQ(2u, log.properties());
  EXPECT_EQ(20u, log.visibilityLevel());

  const DCParameter* name = log.parameter("FILE NAME");
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(Application::FileName, name->type());
  EXPECT_EQ("The name of a log file", name->comment());
  EXPECT_TRUE(name->isRuntimeChangeable());
  EXPECT_TRUE(name->isVisible());
  EXPECT_TRUE(name->isEditable());
  EXPECT_TRUE(name->needsInstallerPrivileges());
  EXPECT_FALSE(name->hasDefaultValue());
}

TEST_F(FormatedLogFileTest, WritesEachLineAfterTheTimeOfDayEndedByCrLf) {
  FormatedLogFile& log = start();
  log.logMessage("FIRST");
  // 13 hours, 2 minutes and 3.5 seconds: the half second is cut off, not rounded, giving 13:02:03.
  setClock(today_, 13 * kHour + 2 * 60000 + 3500);
  log.logMessage("");
  log.logMessage("SECOND \"quoted\"");
  EXPECT_EQ("12:00:00 FIRST\r\n13:02:03 \r\n13:02:03 SECOND \"quoted\"\r\n", readFile(logName_));
}

TEST_F(FormatedLogFileTest, FirstLineAfterMidnightSetsTheDayAsideAndStartsAnEmptyFile) {
  setClock(today_, 24 * kHour - 1000);  // 23:59:59
  FormatedLogFile& log = start();
  log.logMessage("BEFORE");
  setClock(today_ + 1, 1000);  // 00:00:01 the next day
  log.logMessage("AFTER");
  log.logMessage("LATER");

  EXPECT_EQ("23:59:59 BEFORE\r\n", readFile(dated(logName_, today_)));
  EXPECT_EQ("00:00:01 AFTER\r\n00:00:01 LATER\r\n", readFile(logName_));
  // The archive bears the day its lines were written, not the day on which it was set aside.
  EXPECT_FALSE(Tessam::pathExists(dated(logName_, today_ + 1)));
}

TEST_F(FormatedLogFileTest, AtStartSetsAsideAFileOfAnEarlierDayAndAppendsToOneOfToday) {
  struct Case {
    const char* name;
    std::uint32_t daysLater;  // the clock's day after the file's last writing
    const char* setAside;     // what its dated name holds afterwards
    const char* current;
  };
  const Case cases[] = {
      {"earlier day", 1, "OLD LINE\r\n", "12:00:00 NEW LINE\r\n"},
      {"earlier week", 7, "OLD LINE\r\n", "12:00:00 NEW LINE\r\n"},
      {"today", 0, "", "OLD LINE\r\n12:00:00 NEW LINE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start() builds the new log before it drops the one in log_, so the log of the previous round
    // has to go here, before its directory is removed.
    log_.reset();
    std::filesystem::remove_all(root_.file("logs"));
    std::filesystem::create_directories(root_.file("logs"));
    writeFile(logName_, "OLD LINE\r\n");
    // The day comes from the file itself, not from today_, so the case still holds if the real
    // midnight passes while the test runs.
    const std::uint32_t written = Tessam::lastWriteTime(logName_).day();
    setClock(written + c.daysLater, 12 * kHour);

    start().logMessage("NEW LINE");

    EXPECT_EQ(c.setAside, readFile(dated(logName_, written)));
    EXPECT_EQ(c.current, readFile(logName_));
  }
}

TEST_F(FormatedLogFileTest, KeepsADaySetAsideBeforeAndTakesTheNextFreeName) {
  writeFile(dated(logName_, today_), "SET ASIDE BEFORE THE CLOCK WENT BACK\r\n");
  writeFile(dated(logName_, today_) + ".1", "AND AGAIN\r\n");
  setClock(today_, 24 * kHour - 1000);
  FormatedLogFile& log = start();
  log.logMessage("BEFORE");
  setClock(today_ + 1, 1000);
  log.logMessage("AFTER");

  EXPECT_EQ("SET ASIDE BEFORE THE CLOCK WENT BACK\r\n", readFile(dated(logName_, today_)));
  EXPECT_EQ("AND AGAIN\r\n", readFile(dated(logName_, today_) + ".1"));
  // The dated name and ".1" are taken, so the file goes to ".2" and neither older archive is
  // overwritten.
  EXPECT_EQ("23:59:59 BEFORE\r\n", readFile(dated(logName_, today_) + ".2"));
  EXPECT_EQ("00:00:01 AFTER\r\n", readFile(logName_));
}

TEST_F(FormatedLogFileTest, KeepsWritingToTheOldFileWhileTheSetAsideFails) {
  // Set up before the log starts, so that a stray report from the start would also upset the count
  // of 2 below.
  support::ScopedCapture capture;
  FormatedLogFile& log = start();
  log.logMessage("BEFORE");
  // Every archive name of the day is taken: the file cannot be set aside.
  const std::string blocker = dated(logName_, today_);
  std::filesystem::create_directories(blocker);
  // With the plain dated name this blocks 1000 names, the whole range the log tries before it
  // gives up.
  for (int suffix = 1; suffix <= 999; ++suffix) {
    std::filesystem::create_directory(blocker + "." + std::to_string(suffix));
  }

  setClock(today_ + 1, 1000);
  log.logMessage("AFTER");
  log.logMessage("LATER");
  const std::string notice = std::string(kComponent) + ":Error occured while renaming log file " +
                             logName_ +
                             " after midnight - the next message will be written to the old "
                             "log file";
  // One notice for each of the two lines: the move is tried again with every message while it
  // fails, and the line is still written.
  EXPECT_EQ(2u, capture.log().count(Application::kFailureLevel, notice));
  EXPECT_EQ(2u, capture.log().size());
  EXPECT_EQ("12:00:00 BEFORE\r\n00:00:01 AFTER\r\n00:00:01 LATER\r\n", readFile(logName_));

  // Once a name is free, the next line sets the file aside under the day of its start.
  std::filesystem::remove_all(blocker);
  // Only the plain dated name was freed; the suffixed directories remain. The archive carries
  // today_ although two of its lines were written the day after.
  log.logMessage("FREE");
  EXPECT_EQ("12:00:00 BEFORE\r\n00:00:01 AFTER\r\n00:00:01 LATER\r\n", readFile(blocker));
  EXPECT_EQ("00:00:01 FREE\r\n", readFile(logName_));
  EXPECT_EQ(2u, capture.log().size());
}

TEST_F(FormatedLogFileTest, RefusesToStartWithAFileInAMissingDirectory) {
  logName_ = root_.file("missing/transfer.log");
  try {
    start();
    ADD_FAILURE() << "initialize() accepted " << logName_;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(unavailable(logName_), e.what());
  }
  // A refused start must not create the directory as a side effect.
  EXPECT_FALSE(Tessam::pathExists(root_.file("missing")));
}

TEST_F(FormatedLogFileTest, AFileNameThatCannotBeOpenedLeavesTheOldFileInUse) {
  FormatedLogFile& log = start();
  log.logMessage("FIRST");
  const std::string missing = root_.file("missing/other.log");

  // Refused before anything is stored or applied.
  EXPECT_EQ("ERROR: 'FILE NAME' new value " + missing + " is invalid :" + unavailable(missing),
            log.modifyParameter("FILE NAME", missing, false));
  EXPECT_EQ(logName_, log.parameter("FILE NAME")->value());
  // The stored configuration must not hold the refused name either, or the next start would fail
  // on it.
  EXPECT_EQ(std::string::npos, readFile(root_.file("MAIN/TRANSFER LOG")).find(missing));
  log.logMessage("SECOND");

  // The same when the file goes missing between the check and the opening.
  DCParameter& name = *log.parameter("FILE NAME");
  // Sets the value directly, past the check that modifyParameter() makes, so that the failure
  // happens in parameterModified() when the file is opened.
  name.changeValue(missing);
  try {
    log.parameterModified(name);
    ADD_FAILURE() << "parameterModified() accepted " << missing;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(unavailable(missing), e.what());
  }
  // The parameter now holds the missing name, but the lines still go to the file that was open
  // before.
  log.logMessage("THIRD");
  EXPECT_EQ("12:00:00 FIRST\r\n12:00:00 SECOND\r\n12:00:00 THIRD\r\n", readFile(logName_));
  EXPECT_FALSE(Tessam::pathExists(root_.file("missing")));
}

TEST_F(FormatedLogFileTest, ChangingTheFileNameMovesTheLinesToTheNewFile) {
  FormatedLogFile& log = start();
  log.logMessage("IN THE FIRST");
  const std::string other = root_.file("logs/other.log");
  ASSERT_EQ("OK", log.modifyParameter("FILE NAME", other, false));
  log.logMessage("IN THE SECOND");

  EXPECT_EQ("12:00:00 IN THE FIRST\r\n", readFile(logName_));
  EXPECT_EQ("12:00:00 IN THE SECOND\r\n", readFile(other));
  EXPECT_NE(std::string::npos,
            readFile(root_.file("MAIN/TRANSFER LOG")).find("FILE NAME = " + other));
}

TEST_F(FormatedLogFileTest, ReportsALineThatCannotBeWrittenAndGoesOn) {
  // A device that is always full; its time decides whether it is "set aside" at start.
  const std::string full = "/dev/full";
  if (!Tessam::pathExists(full)) GTEST_SKIP() << "no " << full << " here";
  // The log compares the file's last writing with the clock's day; with both on the same day the
  // start appends and does not try to rename the device.
  setClock(Tessam::lastWriteTime(full).day(), 12 * kHour);
  support::ScopedCapture capture;
  logName_ = full;
  FormatedLogFile& log = start();

  log.logMessage("LOST ONE");
  log.logMessage("LOST TWO");
  const std::vector<support::CapturingLog::Line> lines = capture.log().lines();
  // One report per lost line, each quoting the line with its time, so the text survives in the
  // report.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(Application::kFailureLevel, lines[0].first);
  EXPECT_EQ(std::string(kComponent) + ":cannot write the line \"12:00:00 LOST ONE\": cannot write " +
                full + ": No space left on device",
            lines[0].second);
  EXPECT_NE(std::string::npos, lines[1].second.find("\"12:00:00 LOST TWO\""));
}

TEST_F(FormatedLogFileTest, WritersOnSeveralThreadsWriteWholeLines) {
  setClock(today_, 24 * kHour - 1000);
  FormatedLogFile& log = start();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.logMessage("WRITER " + std::to_string(t) + " LINE " + std::to_string(i));
      }
    });
  }
  // Meanwhile a command changes the file and midnight passes.
  const std::string other = root_.file("logs/other.log");
  // EXPECT, not ASSERT, until the writers are joined: an early return would destroy running
  // std::thread objects, which ends the process.
  EXPECT_EQ("OK", log.modifyParameter("FILE NAME", other, true));
  setClock(today_ + 1, 0);
  EXPECT_EQ("OK", log.modifyParameter("FILE NAME", logName_, true));
  // The files are read only after all writers have finished, so the contents no longer change.
  for (std::thread& writer : writers) writer.join();

  // Every line of every file is whole, and each one is there exactly once.
  const std::regex whole(R"(\d\d:\d\d:\d\d WRITER (\d) LINE (\d+)\r)");
  // Counts each line under writer and number, such as "2/57", over all files in the directory,
  // since a line may land in either log or in an archive. getline() removes the \n, which is why
  // the pattern ends in \r.
  std::map<std::string, int> seen;
  for (const auto& entry : std::filesystem::directory_iterator(root_.file("logs"))) {
    std::istringstream lines(readFile(entry.path().string()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole)) << entry.path() << ": " << line;
      ++seen[match[1].str() + "/" + match[2].str()];
    }
  }
  // 4 writers of 200 lines make 800 different keys: fewer means lost lines, while a count above 1
  // means a line written twice.
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), seen.size());
  for (const auto& [line, count] : seen) EXPECT_EQ(1, count) << line;
}

}  // namespace
