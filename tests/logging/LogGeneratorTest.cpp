/*
 * Exercises a log generator that writes time-stamped records into one file per day, moves finished
 * files into an archive directory and purges archives by the date in their names. The fixture
 * supplies a temporary configuration root, a captured log and a clock set by hand. A test makes a
 * day change by setting the clock and then calling timeSlice(), which does the moving and purging.
 * Settings are written before a generator is constructed. Results are read back from the files on
 * disk and from the captured log lines.
 */
#include "logging/LogGenerator.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "configuration/KeyLocation.h"
#include "platform/Files.h"
#include "platform/TimeStamp.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using Application::KeyLocation;
using Application::LogGenerator;
using Tessam::Clock;
using Tessam::TimeStamp;
using support::readFile;

// Times of day are milliseconds since midnight, the second argument of TimeStamp: noon is 12 *
// 3600 * 1000 = 43,200,000.
constexpr std::uint32_t kSecond = 1000;
constexpr std::uint32_t kHour = 3600 * kSecond;
constexpr const char* kComponent = "GENERATOR";
// kFailure marks the lines on failed moves and files that could not be created, kProgress those on
// completed archiving and purging.
constexpr std::uint32_t kFailure = 20;
constexpr std::uint32_t kProgress = 50;

// The record files' names: the prefix "REC" and the day.
std::string recordFile(std::uint32_t day) {
  // 15 January 2003 gives "REC20030115.LOG". The prefix has to agree with FILE PREFIX in
  // configure(). With year, month and day at fixed widths, sorting by name also sorts by date.
  return "REC" + TimeStamp(day, 0).format("%Y%m%d") + ".LOG";
}

// The names of the plain files in the directory, sorted.
std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  // A missing directory counts as empty; directory_iterator would throw on it.
  if (!fs::is_directory(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator's order is unspecified, so without sorting the comparisons with expected lists
  // would depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

class LogGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logDirectory_ = root_.file("records/log");
    archiveDirectory_ = root_.file("records/archive");
    // Wednesday 15 January 2003, noon.
    day_ = TimeStamp::dayNumber(2003, 1, 15);
    // Set before any generator exists, so that the first one begins its work on day_.
    setClock(day_, 12 * kHour);
  }

  void TearDown() override {
    // The generator goes while the clock set by the test still holds, so nothing it does on the
    // way out sees the real time.
    generator_.reset();
    Clock::resetForTesting();
  }

  static void setClock(std::uint32_t day, std::uint32_t milliseconds) {
    Clock::setForTesting(TimeStamp(day, milliseconds));
  }

  // Writes the settings (the store reads them once per test); the directories as given.
  void configure(const std::string& logDirectory, const std::string& archiveDirectory) {
    root_.write("RECORDS", kComponent,
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"FILE PREFIX", "REC"},
                 {"LOG DIRECTORY", logDirectory},
                 {"ARCHIVE DIRECTORY", archiveDirectory},
                 {"PURGE AGE", "0"}});
    // Keeps start() from writing the default directories over those a test has chosen, and a
    // second start() from writing the settings again.
    configured_ = true;
  }

  // A new generator, initialised (settings written first when no test wrote them).
  LogGenerator& start() {
    if (!configured_) configure(logDirectory_, archiveDirectory_);
    // Destroys the previous run first. Assignment alone would construct the new generator while
    // the old one was still alive, with both working on the same day's file.
    generator_.reset();
    generator_ = std::make_unique<LogGenerator>(KeyLocation("RECORDS", kComponent, ""), nullptr,
                                                kComponent);
    generator_->initialize();
    return *generator_;
  }

  std::string inLog(std::uint32_t day) const { return logDirectory_ + "/" + recordFile(day); }
  std::string inArchive(std::uint32_t day) const {
    return archiveDirectory_ + "/" + recordFile(day);
  }

  support::ConfigurationRoot root_;  // first: the store goes after the generator
  support::ScopedCapture capture_;
  std::string logDirectory_;
  std::string archiveDirectory_;
  std::uint32_t day_ = 0;
  bool configured_ = false;
  // A reference returned by start() dangles after the next start(), which resets this pointer;
  // tests with two runs therefore call timeSlice() through generator_.
  std::unique_ptr<LogGenerator> generator_;
};

TEST_F(LogGeneratorTest, WritesTheDaysFileAndArchivesItUnderItsNameAtTheDayChange) {
  setClock(day_, 24 * kHour - kSecond);  // 23:59:59
  LogGenerator& generator = start();
  generator.uploadRecord("FIRST");
  // The carriage return and the line feed each become a space, which is why two spaces are
  // expected between TWO and LINES.
  generator.uploadRecord("TWO\r\nLINES");  // one record, one line
  EXPECT_EQ("REC20030115.LOG", recordFile(day_));
  EXPECT_EQ("15.01.2003 23:59:59 FIRST\r\n15.01.2003 23:59:59 TWO  LINES\r\n",
            readFile(inLog(day_)));

  setClock(day_ + 1, kSecond);  // 00:00:01 the next day
  generator.timeSlice();
  generator.uploadRecord("SECOND");
  generator.timeSlice();  // the same day: nothing more moves

  EXPECT_EQ("15.01.2003 23:59:59 FIRST\r\n15.01.2003 23:59:59 TWO  LINES\r\n",
            readFile(inArchive(day_)));
  // The exact list shows that the old file was moved, not copied: only the new day's file is left
  // here.
  EXPECT_EQ(std::vector<std::string>{recordFile(day_ + 1)}, filesIn(logDirectory_));
  EXPECT_EQ(std::vector<std::string>{recordFile(day_)}, filesIn(archiveDirectory_));
  EXPECT_EQ("16.01.2003 00:00:01 SECOND\r\n", readFile(inLog(day_ + 1)));
}

TEST_F(LogGeneratorTest, PurgesArchivesByTheDateInTheirNamesAtTheDayChange) {
  struct Case {
    const char* purgeAge;
    std::vector<std::string> left;  // in the archive afterwards
  };
  const std::uint32_t today = day_;
  // Today is the 15th, so today - 3 is the 12th. With age 1 the limit is the 13th: both record
  // files of the 12th go, and that of the 13th stays. The TXT file carries the same date but lacks
  // the record files' ending, so it stays too. The lists are in the sorted order filesIn()
  // returns.
  const Case cases[] = {
      // 0: nothing is ever deleted.
      {"0",
       {recordFile(today - 3), recordFile(today - 3) + ".1", "REC20030112.TXT",
        recordFile(today - 2), recordFile(today - 1)}},
      // 1: before today - 2 goes, numbered archives of that date with it; only record
      // files of that date go.
      {"1", {"REC20030112.TXT", recordFile(today - 2), recordFile(today - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("PURGE AGE ") + c.purgeAge);
    generator_.reset();
    // Each case begins with an empty directory tree; the generator is reset beforehand so that it
    // is not at work in the files being removed.
    fs::remove_all(root_.file("records"));
    fs::create_directories(archiveDirectory_);
    for (const std::string& name : {recordFile(today - 3), recordFile(today - 3) + ".1",
                                    recordFile(today - 2), std::string("REC20030112.TXT")}) {
      support::writeFile(archiveDirectory_ + "/" + name, "old\r\n");
    }
    // Starting a day early gives the day change a file to archive. No record is uploaded, yet
    // recordFile(today - 1) is expected in the archive, so a run leaves a file for its day even
    // without records.
    setClock(today - 1, 12 * kHour);
    LogGenerator& generator = start();
    // The settings are read once per test, so rewriting them would not reach the second case; the
    // age is changed in the running generator instead.
    ASSERT_EQ("OK", generator.modifyParameter("PURGE AGE", c.purgeAge, true));
    setClock(today, kSecond);
    generator.timeSlice();
    EXPECT_EQ(c.left, filesIn(archiveDirectory_));
  }
  // The capture spans both cases, so a count of one also shows that age 0 purged nothing.
  EXPECT_EQ(1u, capture_.log().count(kProgress, "GENERATOR:Purging complete " +
                                                    recordFile(today - 3) + ".1"));
}

TEST_F(LogGeneratorTest, AnswersLocationsFromTheOperatorLevelOn) {
  LogGenerator& generator = start();
  // Eight question marks stand in for the eight digits of the date.
  const std::string locations =
      "REC????????.LOG " + logDirectory_ + " " + archiveDirectory_;
  struct Case {
    const char* command;
    std::uint32_t level;
    std::string reply;
  };
  // Level 5 is refused and level 10 answered; the lower-case command shows that case does not
  // matter.
  const Case cases[] = {
      {"LOCATIONS", 5, "ERROR: this command can only be issued by operator"},
      {"LOCATIONS", 10, locations},
      {"locations", 10, locations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(c.level));
    EXPECT_EQ(c.reply, generator.processInput(c.command, c.level, "TEST"));
  }
}

TEST_F(LogGeneratorTest, KeepsBothRunsOfOneDayInTheArchive) {
  start().uploadRecord("RUN 1");
  setClock(day_, 13 * kHour);
  // Moving the first file away lets the second run begin an empty one under the same name, so RUN
  // 1 and RUN 2 end up in separate files.
  start().uploadRecord("RUN 2");  // archives the first run's file of today
  EXPECT_EQ(1u, capture_.log().count(kProgress, "GENERATOR:Archiving complete " +
                                                    recordFile(day_)));

  setClock(day_ + 1, kSecond);
  generator_->timeSlice();  // the second run's file meets the first one's in the archive

  // The earlier file keeps its name and the later one gets ".1", so neither replaces the other.
  EXPECT_EQ("15.01.2003 12:00:00 RUN 1\r\n", readFile(inArchive(day_)));
  EXPECT_EQ("15.01.2003 13:00:00 RUN 2\r\n", readFile(inArchive(day_) + ".1"));
  EXPECT_EQ((std::vector<std::string>{recordFile(day_), recordFile(day_) + ".1"}),
            filesIn(archiveDirectory_));
}

TEST_F(LogGeneratorTest, ArchivesAcrossFileSystemsWithoutReplacingOrLeavingParts) {
  // An archive on another file system than the log directory: /dev/shm, where it is one.
  char pattern[] = "/dev/shm/kelvara-records-XXXXXX";
  struct stat shm {}, here {};
  // rename() cannot cross file systems, so the test needs two different device numbers. mkdtemp()
  // stands last in the condition so that it creates a directory only when the other checks have
  // passed; it writes the final name into pattern, which must therefore be a modifiable array.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::mkdtemp(pattern) == nullptr) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // This directory lies outside root_, so it needs its own clean-up, which also runs when the test
  // throws.
  struct Remove {
    std::string path;
    ~Remove() { fs::remove_all(path); }
  } remove{pattern};
  // Only the parent exists at this point; the archive directory itself is left for the generator
  // to create.
  archiveDirectory_ = std::string(pattern) + "/archive";
  configure(logDirectory_, archiveDirectory_);

  start().uploadRecord("RUN 1");
  start().uploadRecord("RUN 2");
  setClock(day_ + 1, kSecond);
  generator_->timeSlice();

  EXPECT_EQ("15.01.2003 12:00:00 RUN 1\r\n", readFile(inArchive(day_)));
  EXPECT_EQ("15.01.2003 12:00:00 RUN 2\r\n", readFile(inArchive(day_) + ".1"));
  EXPECT_EQ((std::vector<std::string>{recordFile(day_), recordFile(day_) + ".1"}),
            filesIn(archiveDirectory_));
  EXPECT_EQ(std::vector<std::string>{recordFile(day_ + 1)}, filesIn(logDirectory_));
}

TEST_F(LogGeneratorTest, AFailedMoveKeepsTheFileAndStillStartsTheNewDay) {
  // A plain file where the archive directory should be: it can be neither created nor
  // written into, whoever runs the test.
  fs::create_directories(root_.file("records"));
  support::writeFile(root_.file("records/archive"), "in the way");
  LogGenerator& generator = start();
  generator.uploadRecord("BEFORE");
  setClock(day_ + 1, kSecond);
  generator.timeSlice();
  generator.uploadRecord("AFTER");

  EXPECT_EQ("15.01.2003 12:00:00 BEFORE\r\n", readFile(inLog(day_)));
  EXPECT_EQ("16.01.2003 00:00:01 AFTER\r\n", readFile(inLog(day_ + 1)));
  // The system's error text follows the last colon, so only the beginning of the line is compared.
  const std::string failure = "GENERATOR:cannot archive " + inLog(day_) + " to " +
                              inArchive(day_) + ": ";
  std::size_t reported = 0;
  for (const auto& [code, line] : capture_.log().lines()) {
    if (code == kFailure && line.rfind(failure, 0) == 0) ++reported;
  }
  EXPECT_EQ(1u, reported);
}

TEST_F(LogGeneratorTest, WritesRecordsOfSeveralThreadsEachOnALineOfItsOwn) {
  LogGenerator& generator = start();
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  // Long records make it more likely that unsynchronised writes would mix, and the pattern below
  // accepts only complete ones.
  const std::string filler(500, 'X');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&generator, &filler, t] {
      for (int n = 0; n < kRecords; ++n) {
        generator.uploadRecord("T" + std::to_string(t) + " " + std::to_string(n) + " " + filler);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string text = readFile(inLog(day_));
  const std::regex line("15\\.01\\.2003 12:00:00 T([0-9]) ([0-9]+) X{500}");
  // A thread not met before starts at 0 through operator[], so thread 2 has to deliver 0, 1, 2 and
  // so on up to 299.
  std::map<int, int> next;  // per thread, the number of its next record
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << "a record without its line end";
    std::smatch match;
    const std::string record = text.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(record, match, line)) << record.substr(0, 80);
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(next[thread]++, std::stoi(match[2]));  // each thread's records in order
    ++lines;
    // Steps over the two characters of the line end; the loop ends when the last record's line end
    // closes the text.
    at = end + 2;
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kRecords), lines);
}

TEST_F(LogGeneratorTest, ALogDirectoryThatCannotBeCreatedIsReportedOnceUntilTheNextDay) {
  // Below a plain file: no one can create it.
  fs::create_directories(root_.file("records"));
  support::writeFile(root_.file("records/blocked"), "in the way");
  logDirectory_ = root_.file("records/blocked/log");
  configure(logDirectory_, archiveDirectory_);

  LogGenerator& generator = start();
  // Three dropped records must still yield a single error line, so uploading does not report the
  // failure each time.
  for (int n = 0; n < 3; ++n) generator.uploadRecord("DROPPED");
  EXPECT_EQ(1u, capture_.log().count(kFailure, "GENERATOR:Error creating log file " +
                                                   inLog(day_)));

  // Once the way is free, the next day change creates the directory and the file.
  fs::remove(root_.file("records/blocked"));
  setClock(day_ + 1, kSecond);
  generator.timeSlice();
  generator.uploadRecord("KEPT");
  EXPECT_EQ("16.01.2003 00:00:01 KEPT\r\n", readFile(inLog(day_ + 1)));
  EXPECT_FALSE(fs::exists(inLog(day_)));
  EXPECT_EQ(1u, capture_.log().size());  // nothing for the records dropped
}

}  // namespace
