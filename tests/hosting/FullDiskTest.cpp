// Every writer of the system on a file system that has run full: a small tmpfs mounted by
// the test (which needs root; without it, or when the mount is refused, the tests are
// skipped) is filled up by a filler file. Each write then fails with an error naming the
// file and the cause, what was written before stays whole, and once the filler is gone
// the same write succeeds.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "components/DCComponent.h"
#include "configuration/Configuration.h"
#include "configuration/KeyLocation.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/ErrorManager.h"
#include "logging/LogFile.h"
#include "platform/TimeStamp.h"
#include "product/FileMover.h"
#include "product/FileTransferLog.h"
#include "statistics/StatisticsManager.h"
#include "support/ApplicationTeardown.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/FtpServer.h"
#include "support/ScopedVariable.h"
#include "support/StandardSettings.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Application::KeyLocation;
using support::readFile;
using support::writeFile;

constexpr const char* kNoSpace = "No space left on device";
constexpr std::uint32_t kConsole = 100;
// Larger than a page, so that no write of it fits into what is left of a page a file
// already holds.
const std::string kLarge(64 * 1024, 'n');

// The names in the directory, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file mover that keeps the code and text of every attempt it records.
class RecordingMover : public Zedazuvo::FileMover {
 public:
  struct Record {
    std::string target;
    std::uint32_t code;
    std::string text;
  };

  RecordingMover() : FileMover(KeyLocation("FILE MOVERS", "M", ""), nullptr, "M", false) {}

  RecordingMover& fileMoved(const std::string& source, const std::string& target, bool moved,
                            Tessam::TimeStamp time, std::uint64_t size, std::uint32_t code,
                            const std::string& text) override {
    records.push_back({target, code, text});
    FileMover::fileMoved(source, target, moved, time, size, code, text);
    return *this;
  }

  std::vector<Record> records;
};

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("kelvara-full-disk", mountPoint_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=4m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    // The store's root on the small file system.
    support::ScopedVariable temporary("TMPDIR", mountPoint_.path().c_str());
    root_ = std::make_unique<support::ConfigurationRoot>();
  }

  void TearDown() override {
    support::destroyApplication(application_);
    mover_.reset();
    transferLog_.reset();
    logFile_.reset();
    root_.reset();
    Tessam::Clock::resetForTesting();
    if (mounted_ && umount2(mountPoint_.path().c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount " << mountPoint_.path() << ": " << std::strerror(errno);
    }
  }

  // A path on the small file system.
  std::string onDisk(const std::string& name) const { return mountPoint_.file(name); }

  // Writes the filler file until the file system has no page left.
  void fill() {
    const std::string filler = onDisk("filler");
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_LE(0, fd) << std::strerror(errno);
    const std::string chunk(4096, 'f');
    int error = 0;
    while (error == 0) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) error = errno;
    }
    ::close(fd);
    ASSERT_EQ(ENOSPC, error);
  }
  void makeRoom() { ASSERT_TRUE(fs::remove(onDisk("filler"))); }

  // The text names the cause and, in part at least, the file.
  static void expectNamed(const std::string& text, const std::string& file) {
    EXPECT_NE(std::string::npos, text.find(kNoSpace)) << text;
    EXPECT_NE(std::string::npos, text.find(file)) << text << " does not name " << file;
  }

  // As the console answers: an exception's message is the reply.
  static std::string command(Application::DCComponent& component, const std::string& line) {
    try {
      return component.processInput(line, kConsole, "TEST");
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  RecordingMover& makeMover(const std::string& source, const std::string& target) {
    root_->write("FILE MOVERS", "M",
                 {{"TASK PRIORITY", "0"},
                  {"THREAD NAME", "NULL"},
                  {"OPERATIONAL", "YES"},
                  {"ACTION TIME", "00:00"},
                  {"ACTION DAY OF WEEK", "EVERY DAY"},
                  {"ACTION FREQUENCY", "ALWAYS"},
                  {"FILE WILDCARD", "*"},
                  {"SOURCE DIRECTORY", source},
                  {"TEMPORARY EXTENSION", ".part"},
                  {"TARGET DIRECTORY", target},
                  {"MAX FILES TO MOVE", "0"},
                  {"PROCESS SUBDIRECTORIES", "NO"},
                  {"DELETE SOURCE FILES", "NO"},
                  {"OVERWRITE TARGET FILE", "ALWAYS"}});
    mover_ = std::make_unique<RecordingMover>();
    mover_->initialize();
    return *mover_;
  }

  support::TempDir mountPoint_;
  bool mounted_ = false;
  support::ScopedCapture capture_;
  std::unique_ptr<support::ConfigurationRoot> root_;
  std::unique_ptr<RecordingMover> mover_;
  std::unique_ptr<Zedazuvo::FileTransferLog> transferLog_;
  std::unique_ptr<Application::LogFile> logFile_;
  Application::DCApplicationFactory factory_;
  Application::DCApplication* application_ = nullptr;
};

TEST_F(FullDiskTest, AModifyKeepsTheOldFileAndTheOldValue) {
  RecordingMover& mover = makeMover(onDisk("in"), onDisk("out"));
  const std::string file = root_->file("FILE MOVERS/M");
  const std::string before = readFile(file);
  fill();

  const std::string reply = command(mover, "MODIFY MAX FILES TO MOVE=7");
  EXPECT_NE("OK", reply);
  expectNamed(reply, file);
  EXPECT_EQ(before, readFile(file));
  EXPECT_EQ(0u, mover.maxFilesToCopy());
  EXPECT_EQ(std::vector<std::string>{"M"}, namesIn(root_->file("FILE MOVERS")));

  makeRoom();
  EXPECT_EQ("OK", command(mover, "MODIFY MAX FILES TO MOVE=7"));
  EXPECT_EQ(7u, mover.maxFilesToCopy());
  EXPECT_NE(std::string::npos, readFile(file).find("MAX FILES TO MOVE = 7")) << readFile(file);
}

// The application's log reports on the standard error stream, the transfer log in the
// application's log; both go on once there is room.
TEST_F(FullDiskTest, ALogLineThatDoesNotFitIsReportedAndTheNextOneIsWritten) {
  const std::string applicationLog = onDisk("kelvara.log");
  const std::string transfers = onDisk("transfer.log");
  root_->write("MAIN", "LOG FILE",
               {{"FILE NAME", applicationLog}, {"LOGGING LEVEL", "20"}, {"SIZE LIMIT", "10000000"}});
  root_->write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", transfers}});
  logFile_ = std::make_unique<Application::LogFile>(nullptr);
  logFile_->initialize();
  transferLog_ = std::make_unique<Zedazuvo::FileTransferLog>(
      KeyLocation("MAIN", "FILE TRANSFER LOG", ""), nullptr, "FILE TRANSFER LOG");
  transferLog_->initialize();
  const Tessam::TimeStamp time = Tessam::TimeStamp::fromLocal(2003, 1, 2, 3, 4, 5);
  logFile_->logError(10, "before");
  transferLog_->logFileEvent("M", "/in/before", "/out/before", "COPY", time, 1, 0, "");
  const std::string oldApplication = readFile(applicationLog);
  const std::string oldTransfers = readFile(transfers);
  fill();

  testing::internal::CaptureStderr();
  logFile_->logError(10, kLarge);
  const std::string reported = testing::internal::GetCapturedStderr();
  expectNamed(reported, applicationLog);
  transferLog_->logFileEvent("M", "/in/" + kLarge, "/out/large", "COPY", time, 1, 0, "");
  std::string transferFailure;
  for (const auto& [code, text] : capture_.log().lines()) {
    if (text.find("cannot write the line") != std::string::npos) transferFailure = text;
  }
  expectNamed(transferFailure, transfers);

  makeRoom();
  logFile_->logError(10, "after");
  transferLog_->logFileEvent("M", "/in/after", "/out/after", "COPY", time, 2, 0, "");
  for (const auto& [file, old, last] :
       {std::tuple{applicationLog, oldApplication, std::string(" after\r\n")},
        std::tuple{transfers, oldTransfers, std::string(" 2003.01.02 03:04:05 2 0 -\r\n")}}) {
    SCOPED_TRACE(file);
    const std::string now = readFile(file);
    EXPECT_EQ(0u, now.rfind(old, 0)) << "the old lines were changed";
    ASSERT_LE(last.size(), now.size());
    EXPECT_EQ(last, now.substr(now.size() - last.size()));
    // A line cut short by the full disk would stand between the old lines and the new.
    const std::size_t newLine = now.rfind("\r\n", now.size() - last.size());
    EXPECT_EQ(old.size(), newLine == std::string::npos ? 0 : newLine + 2)
        << "something was written between the old lines and the new one: "
        << now.substr(old.size(), 200);
  }
}

TEST_F(FullDiskTest, AStatisticsSaveFailsWholeAndSavesOnceThereIsRoom) {
  support::writeApplicationSettings(*root_);
  const std::string directory = onDisk("statistics");
  root_->write("STATISTICS", "DEFAULT",
               {{"PATH", directory},
                {"EXTENSION", ".STAT"},
                {"PURGE AGE", "86400"},
                {"TYPE", "TOTAL"},
                {"DISPLAY FORMAT", "%Y-%m-%d"}});
  root_->write("STATISTICS", "HOURLY", {{"TYPE", "HOURLY"}, {"EXTENSION", ".HOUR"}});
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2003, 6, 14, 10, 20));
  const auto start = [this]() -> Application::StatisticsManager& {
    application_ = factory_.createApplication();
    application_->initialize();
    return dynamic_cast<Application::StatisticsManager&>(
        *application_->errorManager().statisticsManager());
  };
  Application::StatisticsManager& manager = start();
  manager.increaseStatistics(0, 3, 0, 5);
  manager.saveStatistics();
  const std::string file = directory + "/200306141100.HOUR";
  const std::string saved = readFile(file);
  fill();

  manager.increaseStatistics(0, 3, 0, 2);
  try {
    manager.saveStatistics();
    ADD_FAILURE() << "a save on a full disk succeeded";
  } catch (const std::exception& error) {
    expectNamed(error.what(), directory);
  }
  EXPECT_EQ(saved, readFile(file));

  makeRoom();
  manager.saveStatistics();
  EXPECT_NE(saved, readFile(file));
  support::destroyApplication(application_);
  start();
  EXPECT_EQ("Statistics 7", command(*application_, "ERROR MANAGER:STATISTICS:HOURLY:GET 0 3"));
}

// A local copy and a download onto the full disk: the old target stays whole, the
// attempt is recorded as failed, no part is left behind; the next run after the filler
// went replaces the target.
TEST_F(FullDiskTest, ACopyOrDownloadKeepsTheOldTarget) {
  support::TempDir outside;
  support::FtpServer::Options options;
  options.home = outside.path();
  support::FtpServer server(options);
  const std::string url = "ftp://tester:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
  struct Case {
    const char* name;
    std::string source;
  };
  for (const Case& c : {Case{"local copy", outside.path()}, Case{"download", url}}) {
    SCOPED_TRACE(c.name);
    const std::string target = onDisk("out");
    fs::create_directories(target);
    writeFile(target + "/a.dat", "old");
    writeFile(outside.file("a.dat"), kLarge);
    RecordingMover& mover = makeMover(c.source, target);
    fill();

    mover.scheduledTimeSlice();
    ASSERT_EQ(1u, mover.records.size());
    EXPECT_NE(0u, mover.records[0].code);
    expectNamed(mover.records[0].text, target + "/a.");
    EXPECT_EQ("old", readFile(target + "/a.dat"));
    EXPECT_EQ(std::vector<std::string>{"a.dat"}, namesIn(target));

    makeRoom();
    mover.scheduledTimeSlice();
    ASSERT_EQ(2u, mover.records.size());
    EXPECT_EQ(0u, mover.records[1].code) << mover.records[1].text;
    EXPECT_EQ(kLarge, readFile(target + "/a.dat"));
    mover_.reset();
    Application::Configuration::destroy();  // the next case reads its section anew
    fs::remove_all(target);
  }
}

}  // namespace
