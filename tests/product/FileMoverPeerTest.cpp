// A file mover whose FTP server dies, errs or falls silent at each step of a download
// (FTP source, local target) and of an upload (local source, FTP target). Whatever the
// step: the file never stands half-written under its final name, a source that did not
// arrive whole stays where it was, a failure is recorded with the file, the server and
// the cause, and the next run against the server, healthy again, moves the file.

#include "product/FileMover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configuration/Configuration.h"
#include "platform/FtpClient.h"
#include "platform/TimeStamp.h"
#include "purging/FtpLocation.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/ScriptedFtpServer.h"

namespace {

namespace fs = std::filesystem;
using Application::KeyLocation;
using Ludrac::FtpException;
using support::ScriptedFtpServer;
using Zedazuvo::FileMover;

constexpr const char* kFtpPassword = "Pe3r-pass";
constexpr const char* kName = "a.dat";
constexpr const char* kTemporary = "a.part";
constexpr std::int64_t kRemoteTime = 1700000000;

// Large enough for a data connection to break off half-way.
std::string fileContents() {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) text += std::to_string(i) + "\n";
  return text;
}

// A mover that keeps every attempt reported to it. With short time-outs its top level
// opens its FTP connection itself, as FtpLocation does but with the client's time-outs
// for tests (1 s for a reply): the mover offers no setting of its own for them, and a
// server that falls silent would otherwise hold each case for half a minute.
class PeerMover : public FileMover {
 public:
  struct Record {
    std::string source;
    std::string target;
    std::uint32_t code;
    std::string text;
  };

  explicit PeerMover(bool shortTimeouts)
      : FileMover(KeyLocation("FILE MOVERS", "M", ""), nullptr, "M", false),
        shortTimeouts_(shortTimeouts) {}

  PeerMover& fileMoved(const std::string& source, const std::string& target, bool moved,
                       Tessam::TimeStamp time, std::uint64_t size, std::uint32_t code,
                       const std::string& text) override {
    records.push_back({source, target, code, text});
    FileMover::fileMoved(source, target, moved, time, size, code, text);
    return *this;
  }
  FileMover& copyFromFTPSource(Ludrac::FtpClient* connection, const std::string& relativePath,
                               const std::string& subdirectory) override {
    if (connection != nullptr || !shortTimeouts_) {
      return FileMover::copyFromFTPSource(connection, relativePath, subdirectory);
    }
    const std::unique_ptr<Ludrac::FtpClient> opened = open(sourceDirectory());
    return FileMover::copyFromFTPSource(opened.get(), relativePath, subdirectory);
  }
  FileMover& copyFromLocalSourceToFTP(Ludrac::FtpClient* connection,
                                      const std::string& relativePath,
                                      const std::string& remoteSubdirectory) override {
    if (connection != nullptr || !shortTimeouts_) {
      return FileMover::copyFromLocalSourceToFTP(connection, relativePath, remoteSubdirectory);
    }
    const std::unique_ptr<Ludrac::FtpClient> opened = open(targetDirectory());
    return FileMover::copyFromLocalSourceToFTP(opened.get(), relativePath, remoteSubdirectory);
  }

  std::vector<Record> records;

 private:
  std::unique_ptr<Ludrac::FtpClient> open(const std::string& url) {
    const auto location = Application::FtpLocation::parse(url);
    auto client = std::make_unique<Ludrac::FtpClient>();
    client->setTimeoutsForTesting(std::chrono::seconds(2), std::chrono::seconds(1),
                                  std::chrono::seconds(2));
    client->setCancellation([this] { return isStopRequested(); });
    client->open(location.host(), location.user(), location.password(), location.port(),
                 location.isSecure());
    if (!location.path().empty()) client->setCurrentDirectory(location.path());
    return client;
  }

  const bool shortTimeouts_;
};

enum class Way { kDownload, kUpload };

// What the faulty run does with the file.
enum class Outcome {
  kMoved,     // a new connection, a new login or the direct upload got it through
  kFailed,    // recorded as failed; the source stays
  kCopied,    // arrived; the source could not be deleted and stays for the next run
  kNotTried,  // the run ended before the file: nothing recorded, the exception tells
};

struct Case {
  const char* what;
  Way way;
  std::function<void(ScriptedFtpServer&)> fault;
  Outcome outcome;
  const char* logged = nullptr;  // a text the mover's log must show, if any
  bool shortTimeouts = false;    // the fault is silence: the client must give up soon
};

class FileMoverPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = root_.file("local");
    fs::create_directories(local_);
  }

  // The mover M between the local directory and the server, moving (DELETE SOURCE
  // FILES) and overwriting, so that the next run takes whatever is left at the source.
  PeerMover& make(Way way, std::uint16_t port, bool shortTimeouts) {
    if (mover_) {
      mover_.reset();
      Application::Configuration::destroy();  // read the new section from its file
    }
    const std::string url = "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" +
                            std::to_string(port) + "/box";
    root_.write("FILE MOVERS", "M",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", "00:00"},
                 {"ACTION DAY OF WEEK", "EVERY DAY"},
                 {"ACTION FREQUENCY", "ALWAYS"},
                 {"FILE WILDCARD", "*.dat"},
                 {"SOURCE DIRECTORY", way == Way::kDownload ? url : local_},
                 {"TEMPORARY EXTENSION", ".part"},
                 {"TARGET DIRECTORY", way == Way::kDownload ? local_ : url},
                 {"MAX FILES TO MOVE", "0"},
                 {"PROCESS SUBDIRECTORIES", "NO"},
                 {"DELETE SOURCE FILES", "YES"},
                 {"OVERWRITE TARGET FILE", "ALWAYS"}});
    mover_ = std::make_unique<PeerMover>(shortTimeouts);
    mover_->initialize();
    return *mover_;
  }

  // The local directory's file names, sorted.
  std::vector<std::string> localFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(local_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The mover's log lines that hold the text.
  std::size_t logged(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& [code, line] : capture_.log().lines()) {
      if (line.rfind("M:", 0) == 0 && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // One fault: the faulty run, then the run against the server answering again.
  void run(const Case& c, const std::string& contents) {
    fs::remove_all(local_);
    fs::create_directories(local_);
    ScriptedFtpServer server("tester", kFtpPassword);
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    if (c.way == Way::kDownload) {
      server.addFile(kName, contents, kRemoteTime);
    } else {
      support::writeFile(local_ + "/" + kName, contents);
    }
    // Where the file is, and what it is called, at either end.
    const auto atSource = [&] {
      return c.way == Way::kDownload ? server.exists(kName) : fs::exists(local_ + "/" + kName);
    };
    const auto atSourceWhole = [&] {
      return c.way == Way::kDownload ? server.contents(kName) == contents
                                     : support::readFile(local_ + "/" + kName) == contents;
    };
    const auto atTarget = [&] {
      return c.way == Way::kDownload ? fs::exists(local_ + "/" + kName) : server.exists(kName);
    };
    const auto atTargetWhole = [&] {
      return c.way == Way::kDownload ? support::readFile(local_ + "/" + kName) == contents
                                     : server.contents(kName) == contents;
    };
    c.fault(server);
    PeerMover& mover = make(c.way, server.port(), c.shortTimeouts);
    const std::size_t loggedBefore = c.logged != nullptr ? logged(c.logged) : 0;

    const auto started = std::chrono::steady_clock::now();
    std::string ended;  // the text of the exception that ended the run
    try {
      mover.scheduledTimeSlice();
    } catch (const FtpException& error) {
      ended = error.what();
      EXPECT_NE(std::string::npos, ended.find(peer)) << ended;
    }
    // Far below the client's own time-outs (20, 30, 60 s): nothing waited for them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(0u, server.stepsLeft()) << "the fault never happened";

    // Never a part under the final name, nor a part left in the local directory.
    if (atTarget()) {
      EXPECT_TRUE(atTargetWhole());
    }
    for (const std::string& name : localFiles()) EXPECT_EQ(kName, name);
    switch (c.outcome) {
      case Outcome::kMoved:
        EXPECT_EQ("", ended);
        ASSERT_EQ(1u, mover.records.size());
        EXPECT_EQ(0u, mover.records[0].code) << mover.records[0].text;
        EXPECT_TRUE(atTargetWhole());
        EXPECT_FALSE(atSource());
        break;
      case Outcome::kCopied:
        EXPECT_EQ("", ended);
        ASSERT_EQ(1u, mover.records.size());
        EXPECT_EQ(0u, mover.records[0].code) << mover.records[0].text;
        EXPECT_TRUE(atTargetWhole());
        EXPECT_TRUE(atSourceWhole());
        break;
      case Outcome::kFailed: {
        EXPECT_NE("", ended);  // each of these failures ends the run
        ASSERT_EQ(1u, mover.records.size());
        const PeerMover::Record& failed = mover.records[0];
        EXPECT_NE(0u, failed.code);
        EXPECT_TRUE(failed.source.ends_with(kName)) << failed.source;
        EXPECT_TRUE(failed.target.ends_with(kName)) << failed.target;
        EXPECT_NE(std::string::npos, failed.text.find(peer)) << failed.text;
        EXPECT_NE(std::string::npos, failed.text.find("/box/a.")) << failed.text;  // or a.part
        EXPECT_FALSE(atTarget());
        EXPECT_TRUE(atSourceWhole());
        break;
      }
      case Outcome::kNotTried:
        EXPECT_NE("", ended);
        EXPECT_TRUE(mover.records.empty());
        EXPECT_FALSE(atTarget());
        EXPECT_TRUE(atSourceWhole());
        break;
    }
    if (c.logged != nullptr) {
      EXPECT_LT(loggedBefore, logged(c.logged)) << c.logged;
    }
    if (c.way == Way::kUpload && server.exists(kTemporary)) {
      EXPECT_EQ(Outcome::kFailed, c.outcome) << "a temporary file after a run that worked";
    }

    // The server answers again: the next run finishes the work, and leaves no temporary
    // file at either end.
    mover.records.clear();
    EXPECT_NO_THROW(mover.scheduledTimeSlice());
    EXPECT_TRUE(atTargetWhole());
    EXPECT_FALSE(atSource());
    EXPECT_FALSE(server.exists(kTemporary));
    for (const PeerMover::Record& record : mover.records) EXPECT_EQ(0u, record.code);
    EXPECT_EQ(c.way == Way::kDownload ? std::vector<std::string>{kName}
                                      : std::vector<std::string>{},
              localFiles());
  }

  support::ConfigurationRoot root_;  // first: the store goes after the mover
  support::ScopedCapture capture_;
  std::string local_;
  std::unique_ptr<PeerMover> mover_;
};

TEST_F(FileMoverPeerTest, ServerThatDiesOrErrsAtAnyStepLosesNothingAndStopsNothing) {
  const std::string contents = fileContents();
  const std::size_t half = contents.size() / 2;
  const auto closeAt = [](const char* verb) {
    return [verb](ScriptedFtpServer& server) { server.closeOnce(verb); };
  };
  const auto replyAt = [](const char* verb, const char* reply) {
    return [verb, reply](ScriptedFtpServer& server) { server.replyOnce(verb, reply); };
  };
  const auto stallAt = [](const char* verb) {
    return [verb](ScriptedFtpServer& server) { server.stallOnce(verb); };
  };
  const char* const kRetried = "Atempt 1 out of 5 failed";
  const Way down = Way::kDownload;
  const Way up = Way::kUpload;
  const Case cases[] = {
      // The control connection closes. The client logs in again, once, for a command on a
      // connection it reused, until it has opened a data connection for it.
      {"down: closed after the greeting",
       down,
       [](ScriptedFtpServer& server) { server.closeAfterGreetingOnce(); },
       Outcome::kMoved,
       kRetried},
      {"down: closed at USER", down, closeAt("USER"), Outcome::kMoved, kRetried},
      {"down: closed at PASS", down, closeAt("PASS"), Outcome::kMoved, kRetried},
      {"down: closed at CWD", down, closeAt("CWD"), Outcome::kMoved},
      {"down: closed at EPSV", down, closeAt("EPSV"), Outcome::kMoved},
      {"down: closed at TYPE (of the listing)", down, closeAt("TYPE"), Outcome::kNotTried},
      {"down: closed at MDTM (LIST server)",
       down,
       [](ScriptedFtpServer& server) { server.setMachineListing(false).closeOnce("MDTM"); },
       Outcome::kMoved},
      {"down: closed at EPSV, and again on the new login",
       down,
       [](ScriptedFtpServer& server) { server.closeOnce("EPSV").closeOnce("EPSV"); },
       Outcome::kNotTried},
      {"down: closed at RETR", down, closeAt("RETR"), Outcome::kFailed},
      {"down: closed after the data, before the final reply",
       down,
       [](ScriptedFtpServer& server) { server.closeAfterDataOnce("RETR"); },
       Outcome::kFailed},
      {"down: half the data and \"226\", then closed at the SIZE that checks it",
       down,
       [half](ScriptedFtpServer& server) {
         server.dropDataOnce(half, "226 Transfer complete.").closeOnce("SIZE");
       },
       Outcome::kFailed},
      {"down: closed at DELE", down, closeAt("DELE"), Outcome::kMoved},
      {"up: closed after the greeting",
       up,
       [](ScriptedFtpServer& server) { server.closeAfterGreetingOnce(); },
       Outcome::kMoved,
       kRetried},
      {"up: closed at PASS", up, closeAt("PASS"), Outcome::kMoved, kRetried},
      {"up: closed at CWD", up, closeAt("CWD"), Outcome::kMoved},
      {"up: closed at MLSD", up, closeAt("MLSD"), Outcome::kNotTried},
      {"up: closed at STOR", up, closeAt("STOR"), Outcome::kFailed},
      {"up: closed after the data, before the final reply",
       up,
       [](ScriptedFtpServer& server) { server.closeAfterDataOnce("STOR"); },
       Outcome::kFailed},
      {"up: closed at RNFR", up, closeAt("RNFR"), Outcome::kMoved},
      {"up: closed at RNTO", up, closeAt("RNTO"), Outcome::kMoved},
      // The data connection breaks off half-way.
      {"down: data dropped half-way",
       down,
       [half](ScriptedFtpServer& server) {
         server.dropDataOnce(half, "426 Connection closed; transfer aborted.");
       },
       Outcome::kFailed},
      {"up: data reset half-way",
       up,
       [half](ScriptedFtpServer& server) {
         server.dropUploadOnce(half, "426 Connection closed; transfer aborted.");
       },
       Outcome::kFailed},
      // Error replies: transient, permanent, malformed.
      {"down: 421 at PASS", down, replyAt("PASS", "421 Too many users."), Outcome::kMoved,
       kRetried},
      {"down: 530 at PASS", down, replyAt("PASS", "530 Login incorrect."), Outcome::kMoved,
       kRetried},
      {"down: 450 at CWD", down, replyAt("CWD", "450 Busy."), Outcome::kNotTried},
      {"down: 550 at CWD", down, replyAt("CWD", "550 No such directory."), Outcome::kNotTried},
      {"down: 999 at TYPE", down, replyAt("TYPE", "999 What?"), Outcome::kNotTried},
      {"down: 450 at RETR", down, replyAt("RETR", "450 File busy."), Outcome::kFailed},
      {"down: 550 at RETR", down, replyAt("RETR", "550 Permission denied."), Outcome::kFailed},
      {"down: no reply line at RETR",
       down,
       replyAt("RETR", "Sending it now, promise"),
       Outcome::kFailed,
       nullptr,
       true},
      {"down: 450 at DELE", down, replyAt("DELE", "450 Busy."), Outcome::kCopied,
       "while removing file a.dat"},
      {"down: 550 at DELE", down, replyAt("DELE", "550 Permission denied."), Outcome::kCopied,
       "while removing file a.dat"},
      {"up: 452 at STOR", up, replyAt("STOR", "452 Insufficient storage."), Outcome::kFailed},
      {"up: 553 at STOR", up, replyAt("STOR", "553 Not allowed."), Outcome::kFailed},
      {"up: no reply line at STOR",
       up,
       replyAt("STOR", "Go ahead, I guess"),
       Outcome::kFailed,
       nullptr,
       true},
      {"up: 450 at RNTO", up, replyAt("RNTO", "450 Busy."), Outcome::kMoved,
       "refused to rename"},
      {"up: 553 at RNTO", up, replyAt("RNTO", "553 Rename refused."), Outcome::kMoved,
       "refused to rename"},
      // Silence: no reply at all.
      {"down: silent at EPSV", down, stallAt("EPSV"), Outcome::kNotTried, nullptr, true},
      {"down: silent at RETR", down, stallAt("RETR"), Outcome::kFailed, nullptr, true},
      {"down: silent at DELE", down, stallAt("DELE"), Outcome::kCopied,
       "while removing file a.dat", true},
      {"up: silent at STOR", up, stallAt("STOR"), Outcome::kFailed, nullptr, true},
      {"up: silent at RNTO", up, stallAt("RNTO"), Outcome::kFailed, nullptr, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c, contents);
  }
}

}  // namespace
