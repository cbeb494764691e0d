#include "purging/FilePurger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/DCParameter.h"
#include "platform/Address.h"
#include "platform/FtpClient.h"
#include "platform/TcpServer.h"
#include "platform/TimeStamp.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Application::FilePurger;
using Application::KeyLocation;
using support::ConfigurationRoot;
using Tessam::Clock;
using Tessam::TimeStamp;

constexpr std::uint32_t kProgress = 50;
constexpr std::uint32_t kConsole = 100;

// The moment every run happens: Sunday 10 March 2024, 10:00 local time.
TimeStamp runTime() { return TimeStamp::fromLocal(2024, 3, 10, 10, 0, 0); }
// The run's day minus days, at the local time given.
TimeStamp daysBefore(int days, int hour, int minute, int second) {
  return TimeStamp::fromLocal(2024, 3, 10 - days, hour, minute, second);
}

// A file purger that records each deletion reported to it, and calls `onDeleted`
// after recording it.
class RecordingPurger : public FilePurger {
 public:
  RecordingPurger() : FilePurger(KeyLocation("PURGERS", "P", ""), nullptr, "P", false) {}

  RecordingPurger& fileDeleted(const std::string& file, TimeStamp time, std::uint64_t size,
                               std::uint32_t errorCode, const std::string& errorText) override {
    deleted.push_back(file);
    times.push_back(time);
    sizes.push_back(size);
    EXPECT_EQ(0u, errorCode);
    EXPECT_EQ("", errorText);
    if (onDeleted) onDeleted(*this);
    return *this;
  }

  std::vector<std::string> deleted;
  std::vector<TimeStamp> times;
  std::vector<std::uint64_t> sizes;
  std::function<void(RecordingPurger&)> onDeleted;
};

class FilePurgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setForTesting(runTime());
    purgeDir_ = root_.file("purge");
    fs::create_directories(purgeDir_);
  }
  void TearDown() override {
    purger_.reset();
    Clock::resetForTesting();
  }

  // The purger P over the purge directory with these settings, initialised.
  RecordingPurger& make(const std::string& wildcard, const std::string& age,
                        const std::string& limit = "0", const std::string& subdirectories = "NO",
                        const std::string& directory = "") {
    root_.write("PURGERS", "P",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", "10:00"},
                 {"ACTION DAY OF WEEK", "EVERY DAY"},
                 {"ACTION FREQUENCY", "ONCE PER DAY"},
                 {"PURGE DIRECTORY", directory.empty() ? purgeDir_ : directory},
                 {"PROCESS SUBDIRECTORIES", subdirectories},
                 {"FILE WILDCARD", wildcard},
                 {"MAX FILES TO PURGE", limit},
                 {"PURGE AGE", age}});
    purger_ = std::make_unique<RecordingPurger>();
    purger_->initialize();
    return *purger_;
  }

  // A file of the purge directory (path relative to it) last written at the moment.
  std::string file(const std::string& relative, const TimeStamp& written,
                   const std::string& contents = "data") {
    const std::string path = purgeDir_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    support::writeFile(path, contents);
    setTime(path, written);
    return path;
  }
  static void setTime(const std::string& path, const TimeStamp& written) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::system_clock::from_time_t(written.toTimeT())));
  }
  // A symbolic link's own time (touch -h: the link, not its target).
  static void setLinkTime(const std::string& path, const TimeStamp& written) {
    const auto result = support::Process::run(
        "/usr/bin/touch", {"-h", "-d", "@" + std::to_string(written.toTimeT()), path}, {},
        std::chrono::seconds(20));
    ASSERT_EQ(0, result.status) << result.error;
  }

  // Once the first deletion has been reported, the file of that name (still to come in
  // the walk) becomes a directory that holds a file: deleting it as a file fails on the
  // file system itself.
  void blockAfterFirstDeletion(RecordingPurger& purger, const std::string& name) {
    purger.onDeleted = [this, name](RecordingPurger& self) {
      if (self.deleted.size() != 1) return;
      const std::string path = purgeDir_ + "/" + name;
      fs::remove(path);
      file(name + "/inner", daysBefore(10, 0, 0, 0));
      setTime(path, daysBefore(10, 0, 0, 0));
    };
  }

  std::vector<std::string> remaining() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(purgeDir_)) {
      names.push_back(entry.path().lexically_relative(purgeDir_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t completions(unsigned purged) const {
    return capture_.log().count(kProgress,
                                "P:Purging completed. Files purged : " + std::to_string(purged));
  }
  std::size_t anyCompletion() const {
    std::size_t n = 0;
    for (const auto& [code, text] : capture_.log().lines()) {
      n += text.rfind("P:Purging completed.", 0) == 0;
    }
    return n;
  }

  ConfigurationRoot root_;  // first: the store goes after the purger
  support::ScopedCapture capture_;
  std::string purgeDir_;
  std::unique_ptr<RecordingPurger> purger_;
};

TEST_F(FilePurgerTest, DeletesFilesOlderThanTheAgeByDayAndTimeOfDay) {
  struct Case {
    const char* name;
    TimeStamp written;
    bool deleted;
  };
  const Case cases[] = {
      {"eight-late.tmp", daysBefore(8, 23, 59, 59), true},  // an earlier day at any time
      {"eight-early.tmp", daysBefore(8, 0, 0, 1), true},
      {"seven-before.tmp", daysBefore(7, 9, 59, 59), true},  // the same day, earlier
      {"seven-after.tmp", daysBefore(7, 10, 0, 1), false},
      {"six.tmp", daysBefore(6, 0, 0, 0), false},
  };
  for (const Case& c : cases) file(c.name, c.written, "12345");
  RecordingPurger& purger = make("*", "7");

  purger.scheduledTimeSlice();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!c.deleted, fs::exists(purgeDir_ + "/" + c.name));
  }
  EXPECT_EQ(1u, capture_.log().count(kProgress, "P:Purging started."));
  EXPECT_EQ(1u, completions(3));
  // Reported with the full name, the last-write time and the size.
  ASSERT_EQ(3u, purger.deleted.size());
  EXPECT_EQ(purgeDir_ + "/eight-early.tmp", purger.deleted[0]);
  EXPECT_EQ(daysBefore(8, 0, 0, 1), purger.times[0]);
  EXPECT_EQ(5u, purger.sizes[0]);
}

TEST_F(FilePurgerTest, AgeZeroDeletesEverythingWrittenBeforeTheRun) {
  file("past.tmp", daysBefore(0, 9, 59, 59));
  file("future.tmp", daysBefore(0, 10, 0, 1));
  make("*", "0").scheduledTimeSlice();
  EXPECT_EQ(std::vector<std::string>{"future.tmp"}, remaining());
}

TEST_F(FilePurgerTest, OnlyNamesMatchingTheWildcardExactlyInCase) {
  for (const char* name : {"a.tmp", "b.tmp", "a.TMP", "a.tmp.keep", "c.log"}) {
    file(name, daysBefore(30, 0, 0, 0));
  }
  make("*.tmp", "1").scheduledTimeSlice();
  EXPECT_EQ((std::vector<std::string>{"a.TMP", "a.tmp.keep", "c.log"}), remaining());
  EXPECT_EQ(1u, completions(2));
}

TEST_F(FilePurgerTest, LimitSpansNestedDirectoriesAndTheRestWaitsForTheNextRun) {
  for (const char* name : {"a1.tmp", "a2.tmp", "a3.tmp", "sub/b1.tmp", "sub/b2.tmp",
                           "sub/b3.tmp"}) {
    file(name, daysBefore(10, 0, 0, 0));
  }
  RecordingPurger& purger = make("*.tmp", "1", "2", "YES");

  purger.scheduledTimeSlice();
  EXPECT_EQ((std::vector<std::string>{"a3.tmp", "sub", "sub/b1.tmp", "sub/b2.tmp",
                                      "sub/b3.tmp"}),
            remaining());
  EXPECT_EQ(0u, anyCompletion());  // the limit was reached

  purger.scheduledTimeSlice();
  EXPECT_EQ((std::vector<std::string>{"sub", "sub/b2.tmp", "sub/b3.tmp"}), remaining());
  EXPECT_EQ(0u, anyCompletion());

  purger.scheduledTimeSlice();
  purger.scheduledTimeSlice();  // nothing left: below the limit, so completed
  EXPECT_EQ(std::vector<std::string>{"sub"}, remaining());
  EXPECT_EQ(1u, completions(0));
}

TEST_F(FilePurgerTest, SubdirectoriesOnlyWhenAsked) {
  file("top.tmp", daysBefore(10, 0, 0, 0));
  file("sub/deep/low.tmp", daysBefore(10, 0, 0, 0));
  make("*.tmp", "1").scheduledTimeSlice();
  EXPECT_EQ((std::vector<std::string>{"sub", "sub/deep", "sub/deep/low.tmp"}), remaining());
}

TEST_F(FilePurgerTest, FileThatCannotBeDeletedCountsTowardsTheLimitButIsNotReported) {
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp"}) file(name, daysBefore(10, 0, 0, 0));
  RecordingPurger& purger = make("*.tmp", "1", "3");
  blockAfterFirstDeletion(purger, "b.tmp");

  purger.scheduledTimeSlice();

  EXPECT_EQ(1u, capture_.log().count(kProgress, "P:Error: can not purge file " + purgeDir_ +
                                                    "/b.tmp"));
  EXPECT_EQ((std::vector<std::string>{purgeDir_ + "/a.tmp", purgeDir_ + "/c.tmp"}),
            purger.deleted);
  EXPECT_EQ(3u, purger.purgedCount());  // the limit: d.tmp waits
  EXPECT_EQ(1u, purger.failedCount());
  EXPECT_TRUE(fs::exists(purgeDir_ + "/d.tmp"));
  EXPECT_EQ(0u, anyCompletion());
}

TEST_F(FilePurgerTest, CompletionCountsOnlyTheFilesDeleted) {
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp"}) file(name, daysBefore(10, 0, 0, 0));
  RecordingPurger& purger = make("*.tmp", "1");
  blockAfterFirstDeletion(purger, "b.tmp");

  purger.scheduledTimeSlice();

  EXPECT_EQ(3u, purger.deleted.size());
  EXPECT_EQ(1u, completions(3));  // four handled, one of them failed
}

TEST_F(FilePurgerTest, EmptyPurgeDirectoryRunsSilently) {
  file("a.tmp", daysBefore(10, 0, 0, 0));
  RecordingPurger& purger = make("*", "1");
  ASSERT_EQ("OK", purger.processInput("MODIFY PURGE DIRECTORY=", kConsole, "TEST"));
  const std::size_t before = capture_.log().size();
  purger.scheduledTimeSlice();
  EXPECT_EQ(before, capture_.log().size());
  EXPECT_TRUE(fs::exists(purgeDir_ + "/a.tmp"));
}

TEST_F(FilePurgerTest, MissingLocalDirectoryIsCreatedWhenAccepted) {
  const std::string missing = root_.file("new/deeper");
  RecordingPurger& purger = make("*", "1", "0", "NO", missing);
  EXPECT_TRUE(fs::is_directory(missing));

  const std::string other = root_.file("other/one");
  EXPECT_EQ("OK", purger.processInput("MODIFY PURGE DIRECTORY=" + other, kConsole, "TEST"));
  EXPECT_TRUE(fs::is_directory(other));

  // Below a plain file no directory can be made: refused, the old value kept.
  support::writeFile(root_.file("plain"), "x");
  const std::string reply =
      purger.processInput("MODIFY PURGE DIRECTORY=" + root_.file("plain/sub"), kConsole, "TEST");
  EXPECT_EQ(0u, reply.rfind("ERROR: ", 0)) << reply;
  EXPECT_NE(std::string::npos, reply.find("cannot create directory")) << reply;
  EXPECT_EQ(other, purger.parameter("PURGE DIRECTORY")->value());
}

TEST_F(FilePurgerTest, LinksAreJudgedAndDeletedAsLinks) {
  const std::string outside = root_.file("outside");
  fs::create_directories(outside);
  support::writeFile(outside + "/old-target", "t");
  setTime(outside + "/old-target", daysBefore(30, 0, 0, 0));
  support::writeFile(outside + "/in-linked-dir.tmp", "t");
  setTime(outside + "/in-linked-dir.tmp", daysBefore(30, 0, 0, 0));
  // A young link to an old file stays; an old link goes, its target stays; a link to a
  // directory is not followed.
  fs::create_symlink(outside + "/old-target", purgeDir_ + "/young-link.tmp");
  fs::create_symlink(outside + "/old-target", purgeDir_ + "/old-link.tmp");
  setLinkTime(purgeDir_ + "/old-link.tmp", daysBefore(30, 0, 0, 0));
  fs::create_symlink(outside, purgeDir_ + "/dir-link");
  RecordingPurger& purger = make("*.tmp", "1", "0", "YES");

  purger.scheduledTimeSlice();

  EXPECT_EQ((std::vector<std::string>{"dir-link", "young-link.tmp"}), remaining());
  EXPECT_EQ(std::vector<std::string>{purgeDir_ + "/old-link.tmp"}, purger.deleted);
  EXPECT_TRUE(fs::exists(outside + "/old-target"));
  EXPECT_TRUE(fs::exists(outside + "/in-linked-dir.tmp"));
}

// Unmounts what it mounted (a tmpfs), also when the test fails.
class ScopedMount {
 public:
  explicit ScopedMount(const std::string& where) : where_(where) {
    fs::create_directories(where);
    mounted_ = support::Process::run("/bin/mount", {"-t", "tmpfs", "kelvara-test", where}, {},
                                     std::chrono::seconds(20))
                   .status == 0;
  }
  ~ScopedMount() {
    if (mounted_) support::Process::run("/bin/umount", {where_}, {}, std::chrono::seconds(20));
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST_F(FilePurgerTest, DiskMountedBelowThePurgeDirectoryIsLeftAlone) {
  ScopedMount disk(purgeDir_ + "/disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  file("top.tmp", daysBefore(10, 0, 0, 0));
  file("disk/other.tmp", daysBefore(10, 0, 0, 0));
  file("same/low.tmp", daysBefore(10, 0, 0, 0));
  make("*.tmp", "1", "0", "YES").scheduledTimeSlice();
  EXPECT_EQ((std::vector<std::string>{"disk", "disk/other.tmp", "same"}), remaining());
}

TEST_F(FilePurgerTest, StopRequestEndsTheRunAtTheNextFile) {
  for (int i = 0; i < 50; ++i) file("f" + std::to_string(100 + i) + ".tmp", daysBefore(10, 0, 0, 0));
  file("sub/g.tmp", daysBefore(10, 0, 0, 0));
  RecordingPurger& purger = make("*.tmp", "1", "0", "YES");
  purger.onDeleted = [](RecordingPurger& self) {
    if (self.deleted.size() == 3) self.requestStop();
  };

  purger.scheduledTimeSlice();

  EXPECT_EQ(3u, purger.deleted.size());
  EXPECT_EQ(49u, remaining().size());  // 47 files, sub and sub/g.tmp
  EXPECT_EQ(0u, anyCompletion());
}

// ---- On an FTP server (pyftpdlib on 127.0.0.1, the purge directory as its home) ----

constexpr const char* kFtpPassword = "Se-cr3t";

// No line logged holds the password.
void expectNoPassword(const support::CapturingLog& log) {
  for (const auto& [code, text] : log.lines()) {
    EXPECT_EQ(std::string::npos, text.find(kFtpPassword)) << text;
  }
}

TEST_F(FilePurgerTest, FtpDeletesOldMatchingFilesDownTheTree) {
  support::FtpServer::Options options;
  options.home = purgeDir_;
  options.password = kFtpPassword;
  support::FtpServer server(options);
  for (const char* name : {"out/a.tmp", "out/c.dat", "out/sub/d.tmp", "out/sub/deeper/e.tmp"}) {
    file(name, daysBefore(10, 0, 0, 0), "1234567");
  }
  file("out/young.tmp", daysBefore(0, 9, 0, 0));
  file("elsewhere.tmp", daysBefore(10, 0, 0, 0));  // above the URL's directory
  const std::string url = "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                          std::to_string(server.port()) + "/out";
  RecordingPurger& purger = make("*.tmp", "1", "0", "YES", url);

  purger.scheduledTimeSlice();

  EXPECT_EQ((std::vector<std::string>{"elsewhere.tmp", "out", "out/c.dat", "out/sub",
                                      "out/sub/deeper", "out/young.tmp"}),
            remaining());
  EXPECT_EQ((std::vector<std::string>{url + "/a.tmp", url + "/sub/d.tmp",
                                      url + "/sub/deeper/e.tmp"}),
            purger.deleted);
  EXPECT_EQ(daysBefore(10, 0, 0, 0), purger.times[0]);
  EXPECT_EQ(7u, purger.sizes[0]);
  const support::CapturingLog& log = capture_.log();
  EXPECT_EQ(1u, log.count(kProgress, "P:Connected to ftp server 127.0.0.1 user name tester"));
  EXPECT_EQ(1u, log.count(kProgress, "P:processing subdirectory sub"));
  EXPECT_EQ(1u, log.count(kProgress, "P:processing subdirectory deeper"));
  EXPECT_EQ(1u, completions(3));
  expectNoPassword(log);
  const std::string listing = purger.processInput("PARAMETERS", kConsole, "TEST");
  EXPECT_EQ(std::string::npos, listing.find(kFtpPassword)) << listing;
  EXPECT_NE(std::string::npos, listing.find("ftp://tester:*****@127.0.0.1:")) << listing;

  // The limit holds on the server too.
  for (const char* name : {"out/f.tmp", "out/g.tmp", "out/h.tmp"}) {
    file(name, daysBefore(10, 0, 0, 0));
  }
  ASSERT_EQ("OK", purger.processInput("MODIFY MAX FILES TO PURGE=2", kConsole, "TEST"));
  purger.scheduledTimeSlice();
  EXPECT_EQ(2u, purger.purgedCount());
  EXPECT_TRUE(fs::exists(purgeDir_ + "/out/h.tmp"));
}

TEST_F(FilePurgerTest, FtpDeletionRefusedEndsTheRunAndDeletesNothingMore) {
  support::ScriptedFtpServer server("tester", kFtpPassword);
  const std::int64_t old = daysBefore(10, 0, 0, 0).toTimeT();
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp"}) server.addFile(name, "data", old);
  server.replyOnce("DELE", "550 Permission denied.");
  RecordingPurger& purger = make("*.tmp", "1", "0", "NO",
                                 "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                                     std::to_string(server.port()) + "/out");

  // The error goes to the worker's exception handling, as every FTP error of a run does.
  try {
    purger.scheduledTimeSlice();
    ADD_FAILURE() << "the refused deletion did not end the run";
  } catch (const Ludrac::FtpException& e) {
    EXPECT_EQ(Ludrac::FtpException::kServerError, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("550 Permission denied."));
    EXPECT_EQ(std::string::npos, std::string(e.what()).find(kFtpPassword));
  }
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp"}) EXPECT_TRUE(server.exists(name)) << name;
  const std::vector<std::string> commands = server.commands();
  EXPECT_EQ(1, std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
              return command.rfind("DELE", 0) == 0;
            }));
  EXPECT_TRUE(purger.deleted.empty());
  EXPECT_EQ(0u, completions(0));
  expectNoPassword(capture_.log());
}

// A stop request reaches a run that waits on the server: the deletion under way is
// abandoned at once (not after the reply time-out, which would end the run with 12002),
// and the run ends quietly.
TEST_F(FilePurgerTest, FtpStopRequestAbandonsTheRequestUnderWay) {
  support::ScriptedFtpServer server("tester", kFtpPassword);
  const std::int64_t old = daysBefore(10, 0, 0, 0).toTimeT();
  for (const char* name : {"a.tmp", "b.tmp"}) server.addFile(name, "data", old);
  server.stallOnce("DELE");
  RecordingPurger& purger = make("*.tmp", "1", "0", "NO",
                                 "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                                     std::to_string(server.port()) + "/out");
  const auto sawDele = [&server] {
    const std::vector<std::string> commands = server.commands();
    return std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
      return command.rfind("DELE", 0) == 0;
    });
  };
  std::thread stopper([&] {
    if (support::waitUntil(sawDele)) purger.requestStop();
  });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(purger.scheduledTimeSlice());
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();

  // Far less than the client's reply time-out (30 s), which a wait for the stalled
  // server's answer would take.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_TRUE(sawDele());
  EXPECT_TRUE(purger.deleted.empty());
  EXPECT_TRUE(server.exists("b.tmp"));
  EXPECT_EQ(0u, anyCompletion());
}

// The server goes away after the first deletion: the next request fails, the run ends
// with the client's error for the caller (the worker logs it), nothing more is reported
// deleted and the run does not hang.
TEST_F(FilePurgerTest, FtpServerDyingMidRunEndsTheRun) {
  auto server = std::make_unique<support::ScriptedFtpServer>("tester", kFtpPassword);
  const std::int64_t old = daysBefore(10, 0, 0, 0).toTimeT();
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp"}) server->addFile(name, "data", old);
  RecordingPurger& purger = make("*.tmp", "1", "0", "NO",
                                 "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                                     std::to_string(server->port()) + "/out");
  purger.onDeleted = [&server](RecordingPurger&) { server.reset(); };

  try {
    purger.scheduledTimeSlice();
    ADD_FAILURE() << "the run went on without its server";
  } catch (const Ludrac::FtpException& e) {
    EXPECT_TRUE(e.code() == Ludrac::FtpException::kConnectionClosed ||
                e.code() == Ludrac::FtpException::kConnectionRefused)
        << e.code() << " " << e.what();
    EXPECT_EQ(std::string::npos, std::string(e.what()).find(kFtpPassword));
  }
  EXPECT_EQ(1u, purger.deleted.size());
  EXPECT_EQ(0u, anyCompletion());
  expectNoPassword(capture_.log());
}

TEST_F(FilePurgerTest, FtpServerThatCannotBeReachedIsTriedFiveTimes) {
  std::uint16_t port = 0;
  {
    // A port on 127.0.0.1 where nobody listens: one that a server has just given back.
    Pennock::TcpServer listener(Pennock::Address::fromHost("127.0.0.1", 0));
    port = listener.address().hostPort();
  }
  RecordingPurger& purger = make("*", "1", "0", "NO",
                                 "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                                     std::to_string(port) + "/out");

  purger.scheduledTimeSlice();

  std::vector<std::string> notices;
  std::size_t failures = 0;
  for (const auto& [code, text] : capture_.log().lines()) {
    if (code == 30) notices.push_back(text);
    if (code == 20) failures += text.rfind("P:Error while connecting to ftp server ", 0) == 0;
  }
  ASSERT_EQ(4u, notices.size());
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const std::string ending = ". Atempt " + std::to_string(i + 1) + " out of 5 failed.";
    EXPECT_EQ(ending, notices[i].substr(notices[i].size() - ending.size())) << notices[i];
  }
  EXPECT_EQ(1u, failures);
  EXPECT_EQ(1u, completions(0));
  expectNoPassword(capture_.log());
}

}  // namespace
