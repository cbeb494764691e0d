#include "logging/LogFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Strings.h"
#include "platform/TimeStamp.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

namespace {

using Application::Configuration;
using Application::LogFile;
using Tessam::Clock;
using Tessam::TimeStamp;

constexpr std::uint32_t kHour = 3600 * 1000;
const std::string kRule(40, '-');

using support::readFile;
using support::writeFile;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The banner that starts every file and every wrap-around, up to the time.
std::string headerStart() { return "\r\n\r\nLogging started at "; }
std::string wrapStart() { return "\r\n\r\nLog file wrapped around at "; }

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("MAIN"));
    std::filesystem::create_directories(root_.file("logs"));
    logName_ = root_.file("logs/kelvara.log");
    // The clock stays on the real day: files just written count as written today.
    Clock::resetForTesting();
    today_ = TimeStamp().day();
    setClock(today_, 12 * kHour);
  }

  void TearDown() override {
    log_.reset();
    Clock::resetForTesting();
  }

  static void setClock(std::uint32_t day, std::uint32_t milliseconds) {
    Clock::setForTesting(TimeStamp(day, milliseconds));
  }

  void configure(const std::string& level, const std::string& limit, const std::string& name) {
    root_.write("MAIN", "LOG FILE",
                {{"FILE NAME", name}, {"LOGGING LEVEL", level}, {"SIZE LIMIT", limit}});
  }

  LogFile& start(const std::string& level = "20", const std::string& limit = "10000000") {
    configure(level, limit, logName_);
    log_ = std::make_unique<LogFile>(nullptr);
    log_->initialize();
    return *log_;
  }

  static std::string archiveName(const std::string& name, std::uint32_t day) {
    return name + TimeStamp(day, 0).format("%Y%m%d");
  }

  support::ConfigurationRoot root_;  // first: the store goes after the log
  std::string logName_;
  std::uint32_t today_ = 0;
  std::unique_ptr<LogFile> log_;
};

TEST_F(LogFileTest, WritesHeaderAndModuleListingAtStart) {
  start("20");
  const std::string text = readFile(logName_);

  const std::string header = headerStart() + TimeStamp().format("%Y %B %d %H:%M:%S") +
                             "\r\nThe logging level is 20\r\n" + kRule + "\r\n\r\n";
  EXPECT_EQ(0u, text.find(header));

  // One line per module, through the log's own line format; the platform library
  // carries the project's version.
  const std::vector<std::string> modules = Tessam::loadedModules();
  ASSERT_FALSE(modules.empty());
  for (const std::string& path : modules) {
    const Tessam::ModuleVersion version = Tessam::moduleVersion(path);
    const std::string line = Tessam::format(
        "12:00:00 %-40s %s %25s %9d %#08x\r\n", path.c_str(), version.fileVersion.c_str(),
        Tessam::lastWriteTime(path).format("%Y %B %d %H:%M:%S").c_str(),
        static_cast<int>(Tessam::fileSize(path)), version.identifier);
    EXPECT_EQ(1u, occurrences(text, line)) << path;
  }
  bool platformListed = false;
  for (const std::string& path : modules) {
    if (path.find("libplatform") != std::string::npos) {
      platformListed = true;
      EXPECT_FALSE(Tessam::moduleVersion(path).fileVersion.empty());
    }
  }
  EXPECT_TRUE(platformListed);
}

TEST_F(LogFileTest, WritesOnlyMessagesUpToTheLoggingLevel) {
  LogFile& log = start("20");
  log.logError(20, "KEPT");
  log.logError(30, "DROPPED");
  log.logSysError(20, "FORMATTED %d %s", 7, "X");
  log.logSysError(21, "ALSO DROPPED %d", 8);

  const std::string text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find("12:00:00 KEPT\r\n"));
  EXPECT_NE(std::string::npos, text.find("12:00:00 FORMATTED 7 X\r\n"));
  EXPECT_EQ(std::string::npos, text.find("DROPPED"));
  EXPECT_EQ(20u, log.loggingLevel());
}

TEST_F(LogFileTest, ListsModulesWhateverTheLevel) {
  start("0");
  const std::string text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find("The logging level is 0\r\n"));
  EXPECT_NE(std::string::npos, text.find("12:00:00 " + Tessam::loadedModules().front()));
}

TEST_F(LogFileTest, CutsFormattedTextAt4095Characters) {
  LogFile& log = start();
  const std::string longText(5000, 'x');
  log.logSysError(10, "%s", longText.c_str());
  const std::string text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find(" " + std::string(4095, 'x') + "\r\n"));
  EXPECT_EQ(std::string::npos, text.find(std::string(4096, 'x')));
}

TEST_F(LogFileTest, ArchivesAFileLastWrittenOnAnEarlierDayAtStart) {
  writeFile(logName_, "OLD LINE\r\n");
  const std::uint32_t written = Tessam::lastWriteTime(logName_).day();
  setClock(written + 1, 8 * kHour);

  start();

  EXPECT_EQ("OLD LINE\r\n", readFile(archiveName(logName_, written)));
  const std::string text = readFile(logName_);
  EXPECT_EQ(0u, text.find(headerStart() + TimeStamp().format("%Y %B %d %H:%M:%S")));
  EXPECT_EQ(std::string::npos, text.find("OLD LINE"));
  // Once from the change of file, once from the opening.
  EXPECT_EQ(2u, occurrences(text, "08:00:00 " + Tessam::loadedModules().front()));
}

TEST_F(LogFileTest, AppendsToAFileWrittenToday) {
  writeFile(logName_, "EARLIER LINE\r\n");
  start();

  const std::string text = readFile(logName_);
  EXPECT_EQ(0u, text.find("EARLIER LINE\r\n" + headerStart()));
  EXPECT_EQ(1u, occurrences(text, "12:00:00 " + Tessam::loadedModules().front()));
  EXPECT_FALSE(Tessam::pathExists(archiveName(logName_, today_)));
}

TEST_F(LogFileTest, FirstMessageAfterMidnightStartsANewFile) {
  setClock(today_, 24 * kHour - 1000);  // 23:59:59
  LogFile& log = start();
  log.logError(10, "BEFORE");

  setClock(today_ + 1, 1000);  // 00:00:01 the next day
  log.logError(10, "AFTER");
  log.logError(10, "LATER");

  const std::string archived = readFile(archiveName(logName_, today_));
  EXPECT_NE(std::string::npos, archived.find("23:59:59 BEFORE\r\n"));
  EXPECT_EQ(std::string::npos, archived.find("AFTER"));

  const std::string text = readFile(logName_);
  EXPECT_EQ(0u, text.find(headerStart() + TimeStamp().format("%Y %B %d %H:%M:%S")));
  const std::size_t listing = text.find("00:00:01 " + Tessam::loadedModules().front());
  const std::size_t after = text.find("00:00:01 AFTER\r\n");
  ASSERT_NE(std::string::npos, listing);
  ASSERT_NE(std::string::npos, after);
  EXPECT_LT(listing, after);
  EXPECT_NE(std::string::npos, text.find("00:00:01 AFTER\r\n00:00:01 LATER\r\n"));
  EXPECT_EQ(std::string::npos, text.find("BEFORE"));
}

TEST_F(LogFileTest, KeepsWritingToTheOldFileWhileTheMidnightMoveFails) {
  // A name of 247 characters: its dated archive name just fits the 255 that a file name
  // may have, a suffixed one (".1") does not. With the dated name taken, the move has
  // nowhere to go.
  logName_ = root_.file("logs/" + std::string(243, 'k') + ".log");
  LogFile& log = start();
  log.logError(10, "BEFORE");
  // A non-empty directory where the archive should go: the name is taken.
  const std::string blocker = archiveName(logName_, today_);
  std::filesystem::create_directories(blocker + "/inside");

  setClock(today_ + 1, 1000);
  log.logError(10, "AFTER");
  const std::string notice =
      "00:00:01 Error occured while renaming log file at midnight - the next message will be "
      "written to the old log file\r\n";
  std::string text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find("BEFORE"));
  EXPECT_NE(std::string::npos, text.find(notice + "00:00:01 AFTER\r\n"));

  // Once the way is free, the next message moves the file.
  std::filesystem::remove_all(blocker);
  log.logError(10, "LATER");
  EXPECT_NE(std::string::npos, readFile(blocker).find("00:00:01 AFTER\r\n"));
  text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find("00:00:01 LATER\r\n"));
  EXPECT_EQ(std::string::npos, text.find("AFTER"));
}

TEST_F(LogFileTest, NeverMovesAFileOntoATakenArchiveName) {
  setClock(today_, 24 * kHour - 2000);  // 23:59:58
  LogFile& log = start();
  log.logError(10, "FIRST EVENING");
  setClock(today_ + 1, 1000);
  log.logError(10, "FIRST MORNING");
  // The clock is set back over midnight: the file of the morning goes to tomorrow's name.
  setClock(today_, 24 * kHour - 1000);
  log.logError(10, "SECOND EVENING");
  // Someone else's file holds the first suffix already.
  const std::string dated = archiveName(logName_, today_);
  writeFile(dated + ".1", "NOT THE LOG\r\n");
  // Forward over midnight again: the dated name and ".1" are taken.
  setClock(today_ + 1, 5000);
  log.logError(10, "SECOND MORNING");

  struct Case {
    std::string path;
    const char* holds;
    const char* lacks;
  };
  const Case cases[] = {
      {dated, "23:59:58 FIRST EVENING\r\n", "SECOND EVENING"},
      {dated + ".1", "NOT THE LOG\r\n", "EVENING"},
      {dated + ".2", "23:59:59 SECOND EVENING\r\n", "MORNING"},
      {archiveName(logName_, today_ + 1), "00:00:01 FIRST MORNING\r\n", "EVENING"},
      {logName_, "00:00:05 SECOND MORNING\r\n", "EVENING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = readFile(c.path);
    EXPECT_NE(std::string::npos, text.find(c.holds));
    EXPECT_EQ(std::string::npos, text.find(c.lacks));
  }
  EXPECT_FALSE(Tessam::pathExists(dated + ".3"));
  EXPECT_FALSE(Tessam::pathExists(archiveName(logName_, today_ + 1) + ".1"));
}

// The soft limit of open files for one scope: 0 makes every open() of this process fail
// with EMFILE, a fault that root meets too. Nothing else may open files meanwhile.
class NoFilesCanBeOpened {
 public:
  NoFilesCanBeOpened() {
    EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved_));
    rlimit none = saved_;
    none.rlim_cur = 0;
    EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
  }
  ~NoFilesCanBeOpened() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFilesCanBeOpened(const NoFilesCanBeOpened&) = delete;
  NoFilesCanBeOpened& operator=(const NoFilesCanBeOpened&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(LogFileTest, ANewFileThatCannotBeOpenedAfterTheMoveKeepsTheArchive) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks that come with it probe memory through a pipe when a
  // virtual function is called, and with no descriptors left they report a false error.
  GTEST_SKIP() << "needs a process that can run out of file descriptors unchecked";
#endif
  LogFile& log = start();
  log.logError(10, "BEFORE");
  setClock(today_ + 1, 1000);
  testing::internal::CaptureStderr();  // its file is opened before the limit
  {
    const NoFilesCanBeOpened limit;
    // The move succeeds, the new file cannot be opened: the message goes to stderr.
    log.logError(10, "LOST");
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, errors.find("Error while writting to the log file"));
  EXPECT_NE(std::string::npos, errors.find("Too many open files"));
  EXPECT_NE(std::string::npos, readFile(archiveName(logName_, today_)).find("12:00:00 BEFORE\r\n"));

  // The next messages start the new file, with its header; the archive is not touched.
  setClock(today_ + 1, 2000);
  log.logError(10, "AFTER");
  setClock(today_ + 1, 3000);
  log.logError(10, "LATER");
  const std::string archived = readFile(archiveName(logName_, today_));
  EXPECT_NE(std::string::npos, archived.find("12:00:00 BEFORE\r\n"));
  EXPECT_EQ(std::string::npos, archived.find("AFTER"));
  EXPECT_FALSE(Tessam::pathExists(archiveName(logName_, today_) + ".1"));
  EXPECT_FALSE(Tessam::pathExists(archiveName(logName_, today_ + 1)));

  const std::string text = readFile(logName_);
  EXPECT_EQ(0u, text.find(headerStart() + TimeStamp().format("%Y %B %d")));
  EXPECT_NE(std::string::npos, text.find("00:00:02 " + Tessam::loadedModules().front()));
  EXPECT_NE(std::string::npos, text.find("00:00:02 AFTER\r\n00:00:03 LATER\r\n"));
  EXPECT_EQ(std::string::npos, text.find("Error occured while renaming"));
  EXPECT_EQ(std::string::npos, text.find("LOST"));
}

TEST_F(LogFileTest, WrapsAroundOnceThePositionIsBeyondTheSizeLimit) {
  LogFile& log = start();
  const std::uint64_t started = Tessam::fileSize(logName_);
  // A limit exactly at the position: the next message still goes to the end.
  ASSERT_EQ("OK", log.modifyParameter("SIZE LIMIT", std::to_string(started), true));
  log.logError(10, "AT THE LIMIT");
  const std::string full = readFile(logName_);
  EXPECT_EQ(started + 23, full.size());
  EXPECT_EQ(0u, full.find(headerStart()));

  log.logError(10, "BEYOND THE LIMIT");
  const std::string wrapped = readFile(logName_);
  const std::string banner = wrapStart() + TimeStamp().format("%Y %B %d %H:%M:%S") + "\r\n" +
                             kRule + "\r\n\r\n" + "12:00:00 BEYOND THE LIMIT\r\n";
  EXPECT_EQ(0u, wrapped.find(banner));
  // The old content behind the new writing stays: the file does not shrink.
  EXPECT_EQ(full.size(), wrapped.size());
  EXPECT_EQ(full.substr(banner.size()), wrapped.substr(banner.size()));
}

TEST_F(LogFileTest, WithSizeLimit1000TheFileKeepsItsLength) {
  LogFile& log = start("20", "1000");
  std::uint64_t longest = Tessam::fileSize(logName_);
  for (int i = 0; i < 40; ++i) {
    log.logError(10, "MESSAGE " + std::to_string(i) + std::string(60, '.'));
    const std::uint64_t size = Tessam::fileSize(logName_);
    EXPECT_GE(size, longest);
    longest = size;
  }
  // Every message lands at most one message beyond the limit, or in the old content.
  const std::string text = readFile(logName_);
  EXPECT_NE(std::string::npos, text.find("12:00:00 MESSAGE 39"));
  EXPECT_EQ(0u, text.find(wrapStart()));
}

TEST_F(LogFileTest, WithSizeLimitZeroEveryMessageFollowsAFreshBanner) {
  LogFile& log = start("20", "0");
  const std::string banner = wrapStart() + TimeStamp().format("%Y %B %d %H:%M:%S") + "\r\n" +
                             kRule + "\r\n\r\n";
  // The module lines wrapped too: the last of them stands right after a banner.
  EXPECT_EQ(0u, readFile(logName_).find(banner + "12:00:00 " + Tessam::loadedModules().back()));

  log.logError(10, "FIRST");
  EXPECT_EQ(0u, readFile(logName_).find(banner + "12:00:00 FIRST\r\n"));
  log.logError(10, "SECOND");
  EXPECT_EQ(0u, readFile(logName_).find(banner + "12:00:00 SECOND\r\n"));
}

TEST_F(LogFileTest, RefusesAFileThatCannotBeCreated) {
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"missing directory", root_.file("missing/kelvara.log")},  // the trial creates no directory
      {"a directory", root_.file("logs")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration::destroy();  // the store reads the file written next afresh
    configure("20", "1000", c.value);
    LogFile log(nullptr);
    try {
      log.initialize();
      ADD_FAILURE() << "initialize() accepted " << c.value;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ("ERROR: Component LOG FILE Parameter FILE NAME value " + c.value +
                    " is invalid: Invalid log file name or such file can not be created",
                std::string(e.what()));
    }
  }
  EXPECT_FALSE(Tessam::pathExists(root_.file("missing")));
}

TEST_F(LogFileTest, ChangingTheFileNameOpensTheNewFile) {
  LogFile& log = start();
  log.logError(10, "IN THE FIRST");

  const std::string missing = root_.file("missing/other.log");
  EXPECT_EQ("ERROR: 'FILE NAME' new value " + missing +
                " is invalid :Invalid log file name or such file can not be created",
            log.modifyParameter("FILE NAME", missing, false));

  const std::string other = root_.file("logs/other.log");
  ASSERT_EQ("OK", log.modifyParameter("FILE NAME", other, false));
  log.logError(10, "IN THE SECOND");

  EXPECT_NE(std::string::npos, readFile(logName_).find("IN THE FIRST"));
  EXPECT_EQ(std::string::npos, readFile(logName_).find("IN THE SECOND"));
  const std::string text = readFile(other);
  EXPECT_EQ(0u, text.find(headerStart()));
  EXPECT_NE(std::string::npos, text.find("12:00:00 " + Tessam::loadedModules().front()));
  EXPECT_NE(std::string::npos, text.find("12:00:00 IN THE SECOND\r\n"));
  // Stored for the next start.
  EXPECT_NE(std::string::npos, readFile(root_.file("MAIN/LOG FILE")).find("FILE NAME = " + other));
}

TEST_F(LogFileTest, WritersOnManyThreadsKeepTheirLinesWhole) {
  setClock(today_, 24 * kHour - 1000);
  LogFile& log = start();
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) {
        log.logSysError(10, "WRITER %d MESSAGE %d", t, i);
      }
    });
  }
  // Midnight passes while they write: the change of file runs under the same lock.
  setClock(today_ + 1, 0);
  for (std::thread& writer : writers) writer.join();

  const std::string text = readFile(archiveName(logName_, today_)) + readFile(logName_);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      const std::string message =
          " WRITER " + std::to_string(t) + " MESSAGE " + std::to_string(i) + "\r\n";
      EXPECT_EQ(1u, occurrences(text, message)) << message;
    }
  }
}

TEST_F(LogFileTest, CanNeverBeRemovedPermanently) {
  LogFile& log = start();
  EXPECT_FALSE(log.canRemovePermanently());
  EXPECT_THROW(log.removePermanently(), std::runtime_error);
  EXPECT_TRUE(Tessam::fileExists(root_.file("MAIN/LOG FILE")));
  EXPECT_EQ("LogFile", log.type());
  EXPECT_TRUE(log.isType("LogFile"));
  EXPECT_TRUE(log.isType("DCConfigurableComponent"));
}

}  // namespace
