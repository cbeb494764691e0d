#include "product/FileMover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "configuration/Configuration.h"
#include "hosting/DCApplication.h"
#include "platform/Files.h"
#include "platform/FtpClient.h"
#include "platform/TimeStamp.h"
#include "product/FileTransferManager.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"
#include "support/ApplicationTeardown.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/FtpServer.h"
#include "support/RemoteSettings.h"
#include "support/ScriptedFtpServer.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Application::KeyLocation;
using support::ConfigurationRoot;
using Tessam::TimeStamp;
using Zedazuvo::FileMover;

constexpr std::uint32_t kConsole = 100;
// Used for the servers' login as well as in the URLs, and distinctive enough that
// expectNoPassword() can search log lines and failure texts for it.
constexpr const char* kFtpPassword = "Se-cr3t";

// A mover that keeps every attempt reported to it (and lets the base record it too).
class RecordingMover : public FileMover {
 public:
  // The fields stand in the order of fileMoved()'s parameters, since push_back fills them by
  // position. A code of 0 means the transfer worked; otherwise text holds the cause.
  struct Record {
    std::string source;
    std::string target;
    bool moved;
    TimeStamp time;
    std::uint64_t size;
    std::uint32_t code;
    std::string text;
  };

  // The key names the same section that make() writes, and "M" is also the prefix of the log lines
  // that logged() looks for.
  RecordingMover() : FileMover(KeyLocation("FILE MOVERS", "M", ""), nullptr, "M", false) {}

  // Called by the mover during a run, once for each attempt. The record is stored first and the
  // callback comes last, so onRecord finds the current attempt already in records and the base's
  // own work on it done.
  RecordingMover& fileMoved(const std::string& source, const std::string& target, bool moved,
                            TimeStamp time, std::uint64_t size, std::uint32_t code,
                            const std::string& text) override {
    records.push_back({source, target, moved, time, size, code, text});
    FileMover::fileMoved(source, target, moved, time, size, code, text);
    if (onRecord) onRecord(*this);
    return *this;
  }

  std::vector<Record> records;
  // Empty unless a test sets it. It runs inside scheduledTimeSlice(), on the mover's thread, which
  // lets a test request a stop or take the server away between two files.
  std::function<void(RecordingMover&)> onRecord;
};

// Empty source or target: the fixture's directories.
struct Settings {
  std::string source = "";
  std::string target = "";
  std::string wildcard = "*";
  // Replaces the file's own extension while the transfer is under way: a.dat is written as a.part.
  // The text is used as it stands, with no dot added.
  std::string extension = ".part";
  // "0" stands for no limit, as LimitCountsEachLevelOnItsOwn shows.
  std::string limit = "0";
  std::string subdirectories = "NO";
  std::string deleteSource = "NO";
  std::string overwrite = "NEVER";
};

// A time_t holds whole seconds only, so the milliseconds are added apart: for 12:00:00.250 the
// first part gives 12:00:00 and the remainder of the division by 1000 gives the 250. Without them
// the comparisons to the millisecond below would have nothing to compare.
void setTime(const std::string& path, const TimeStamp& time) {
  const auto moment = std::chrono::system_clock::from_time_t(time.toTimeT()) +
                      std::chrono::milliseconds(time.milliseconds() % 1000);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(moment));
}

// The files below the directory (relative names, sorted); directories are left out.
std::vector<std::string> filesBelow(const std::string& directory) {
  std::vector<std::string> names;
  // Throws if the directory does not exist, so a test that removed it needs the mover or write()
  // to have made it again.
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      names.push_back(entry.path().lexically_relative(directory).string());
    }
  }
  // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The path is appended as it is and so must begin with a slash. The result holds the password, and
// so do the source or target of the records for an FTP side, which the tests compare with this
// very URL.
std::string ftpUrl(std::uint16_t port, const std::string& path) {
  return "ftp://tester:" + std::string(kFtpPassword) + "@127.0.0.1:" + std::to_string(port) + path;
}

// The commands the scripted server received with one of these verbs, in order.
std::vector<std::string> commandsOf(const support::ScriptedFtpServer& server,
                                    const std::vector<std::string>& verbs) {
  std::vector<std::string> kept;
  for (const std::string& command : server.commands()) {
    for (const std::string& verb : verbs) {
      // The space after the verb makes it match as a whole word, so only commands with an argument
      // are kept. The outer loop goes over the commands, so the result follows the order of
      // arrival, not that of the verbs.
      if (command.rfind(verb + " ", 0) == 0) kept.push_back(command);
    }
  }
  return kept;
}

// Gives each test its own configuration root with an empty source and target directory. No mover
// exists until make() is called, so modify() and expectNoPassword() may only be used after it.
class FileMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = root_.file("source");
    target_ = root_.file("target");
    fs::create_directories(source_);
    fs::create_directories(target_);
  }

  // The mover M with these settings, initialised; one made before goes first.
  RecordingMover& make(Settings settings) {
    if (mover_) {
      // The old mover goes before the configuration it was built from, the same order in which the
      // members are destroyed at the end. A reference kept from an earlier make() is invalid from
      // here on.
      mover_.reset();
      Application::Configuration::destroy();  // read the new section from its file
    }
    // The settings were passed by value, so filling in the fixture's directories does not touch
    // the caller's object.
    if (settings.source.empty()) settings.source = source_;
    if (settings.target.empty()) settings.target = target_;
    root_.write("FILE MOVERS", "M",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", "00:00"},
                 {"ACTION DAY OF WEEK", "EVERY DAY"},
                 {"ACTION FREQUENCY", "ALWAYS"},
                 {"FILE WILDCARD", settings.wildcard},
                 {"SOURCE DIRECTORY", settings.source},
                 {"TEMPORARY EXTENSION", settings.extension},
                 {"TARGET DIRECTORY", settings.target},
                 {"MAX FILES TO MOVE", settings.limit},
                 {"PROCESS SUBDIRECTORIES", settings.subdirectories},
                 {"DELETE SOURCE FILES", settings.deleteSource},
                 {"OVERWRITE TARGET FILE", settings.overwrite}});
    mover_ = std::make_unique<RecordingMover>();
    mover_->initialize();
    return *mover_;
  }

  // A file below the directory, with its parents.
  static std::string write(const std::string& directory, const std::string& relative,
                           const std::string& contents) {
    const std::string path = directory + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    support::writeFile(path, contents);
    return path;
  }
  // Changes a parameter of the live mover through its command input, without building it anew, so
  // its records and state stay. The answer is "OK", or a text that starts with "ERROR: " when the
  // value is refused.
  std::string modify(const std::string& assignment) {
    return mover_->processInput("MODIFY " + assignment, kConsole, "TEST");
  }
  // The mover's prefix is added here; callers pass the text that follows "M:".
  std::size_t logged(std::uint32_t level, const std::string& text) const {
    return capture_.log().count(level, "M:" + text);
  }
  // Looks at every captured log line, whoever wrote it, but only at the text of the records: their
  // source and target are full URLs and do hold the password.
  void expectNoPassword() const {
    for (const auto& [code, text] : capture_.log().lines()) {
      EXPECT_EQ(std::string::npos, text.find(kFtpPassword)) << text;
    }
    for (const RecordingMover::Record& r : mover_->records) {
      EXPECT_EQ(std::string::npos, r.text.find(kFtpPassword)) << r.text;
    }
  }

  ConfigurationRoot root_;  // first: the store goes after the mover
  support::ScopedCapture capture_;
  std::string source_;
  std::string target_;
  std::unique_ptr<RecordingMover> mover_;
};

TEST_F(FileMoverTest, OffersItsParametersInOrderWithTheirTexts) {
  RecordingMover& mover = make({});
  EXPECT_EQ("FileMover", mover.type());
  EXPECT_TRUE(mover.isType("FileMover"));
  EXPECT_TRUE(mover.isType("DCTask"));
  EXPECT_FALSE(mover.isType("FilePurger"));
  EXPECT_TRUE(mover.canRename());

  struct Expected {
    const char* name;
    Application::ParameterTypes type;
    const char* defaultValue;  // null: none
    const char* comment;
  };
  const Expected expected[] = {
      {"FILE WILDCARD", Application::String, nullptr, "wildcard of the files to be moved"},
      {"SOURCE DIRECTORY", Application::Path, nullptr, "download files source directory"},
      {"TEMPORARY EXTENSION", Application::String, nullptr,
       "Extension for temporary files to be used while file transfer is in progress"},
      {"TARGET DIRECTORY", Application::Path, nullptr,
       "directory where downloaded files have to be moved"},
      {"MAX FILES TO MOVE", Application::Unsigned, nullptr,
       "maximum number of files that can be moved during one time slice"},
      {"PROCESS SUBDIRECTORIES", Application::Boolean, "NO",
       "if file mover should go deeper into subdirectories"},
      {"DELETE SOURCE FILES", Application::Boolean, "NO",
       "if source file should be deleted after copying into the new location"},
      {"OVERWRITE TARGET FILE", Application::String, nullptr,
       "action if file with the same name exists in target directory"},
  };
  const std::vector<Application::DCParameter*>& parameters = mover.parameterVector();
  // The mover's own parameters form the tail of the list. With eight of them and n in all, place n
  // - 9 has to be ACTION FREQUENCY, the last inherited one, and own parameter i stands at n - 8 +
  // i. Parameters added further ahead do not disturb the test.
  const std::size_t own = std::size(expected);
  ASSERT_LE(own, parameters.size());
  EXPECT_EQ("ACTION FREQUENCY", parameters[parameters.size() - own - 1]->name());
  for (std::size_t i = 0; i < own; ++i) {
    const Application::DCParameter& parameter = *parameters[parameters.size() - own + i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(expected[i].name, parameter.name());
    EXPECT_EQ(expected[i].type, parameter.type());
    EXPECT_EQ(expected[i].comment, parameter.comment());
    EXPECT_EQ(expected[i].defaultValue != nullptr, parameter.hasDefaultValue());
    // A null expected value must not reach the comparison with a string, which would read through
    // the null pointer.
    if (expected[i].defaultValue != nullptr) {
      EXPECT_EQ(expected[i].defaultValue, parameter.defaultValue());
    }
    EXPECT_TRUE(parameter.isRuntimeChangeable() && parameter.isVisible() && parameter.isEditable());
  }
  // The parameter reports its type as String, like a free text; only the cast shows that it offers
  // a fixed list of values.
  const auto* overwrite = dynamic_cast<const Application::DCPredefinedParameter*>(
      mover.parameter("OVERWRITE TARGET FILE"));
  ASSERT_NE(nullptr, overwrite);
  EXPECT_EQ((std::vector<std::string>{"NEVER", "ALWAYS", "ONLY IF MODIFIED LATER"}),
            overwrite->displayList());
  const auto* frequency =
      dynamic_cast<const Application::DCPredefinedParameter*>(mover.parameter("ACTION FREQUENCY"));
  ASSERT_NE(nullptr, frequency);
  EXPECT_EQ("ALWAYS", frequency->displayList().front());

  // The mode follows its parameter; a missing local directory is created when accepted.
  EXPECT_EQ(FileMover::Overwrite::kNever, mover.overwriteMode());
  EXPECT_EQ("OK", modify("OVERWRITE TARGET FILE=ONLY IF MODIFIED LATER"));
  EXPECT_EQ(FileMover::Overwrite::kOnlyIfModifiedLater, mover.overwriteMode());
  // rfind with position 0 can match only at the start, so a result of 0 means the answer begins
  // with "ERROR: ". The refused value must leave the mode set before in force.
  EXPECT_EQ(0u, modify("OVERWRITE TARGET FILE=SOMETIMES").rfind("ERROR: ", 0));
  EXPECT_EQ(FileMover::Overwrite::kOnlyIfModifiedLater, mover.overwriteMode());
  const std::string fresh = root_.file("fresh/inbox");
  EXPECT_EQ("OK", modify("SOURCE DIRECTORY=" + fresh));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(fresh, mover.sourceDirectory());
}

TEST_F(FileMoverTest, LocalCopyThenMoveDownTheTree) {
  // The 250 ms show that the copy keeps the fraction of a second and not just whole seconds.
  const TimeStamp written = TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0, 250);
  const std::vector<std::string> names = {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"};
  for (const std::string& name : names) {
    setTime(write(source_, name, "contents of " + name), written);
  }
  write(source_, "skip.dat", "not matched");
  RecordingMover& mover = make({.wildcard = "*.txt", .subdirectories = "YES"});

  mover.scheduledTimeSlice();

  EXPECT_EQ(names, filesBelow(target_));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ("contents of " + name, support::readFile(target_ + "/" + name));
    EXPECT_EQ(written, Tessam::lastWriteTime(target_ + "/" + name));  // kept with the copy
    EXPECT_TRUE(fs::exists(source_ + "/" + name));
  }
  // Four records, as skip.dat does not match. The third is sub/c.txt because the two files at the
  // top are handled before the subdirectory is entered.
  ASSERT_EQ(4u, mover.records.size());
  EXPECT_EQ(source_ + "/sub/c.txt", mover.records[2].source);
  EXPECT_EQ(target_ + "/sub/c.txt", mover.records[2].target);
  EXPECT_FALSE(mover.records[2].moved);
  EXPECT_EQ(written, mover.records[2].time);
  EXPECT_EQ(std::string("contents of sub/c.txt").size(), mover.records[2].size);
  EXPECT_EQ(0u, mover.records[2].code);
  EXPECT_EQ(1u, logged(50, "file " + source_ + "/a.txt copied to local destination"));

  // Moved on one file system: the very file (its inode, which a hard link elsewhere
  // shares) goes over, by one rename.
  write(source_, "a.txt", "newer a");
  fs::create_hard_link(source_ + "/a.txt", root_.file("witness"));
  ASSERT_EQ("OK", modify("DELETE SOURCE FILES=YES"));
  // The first run left all four files in the target, so under NEVER this second run would transfer
  // nothing and delete nothing.
  ASSERT_EQ("OK", modify("OVERWRITE TARGET FILE=ALWAYS"));
  mover.records.clear();

  mover.scheduledTimeSlice();

  EXPECT_EQ(std::vector<std::string>{"skip.dat"}, filesBelow(source_));
  EXPECT_EQ(names, filesBelow(target_));
  EXPECT_EQ("newer a", support::readFile(target_ + "/a.txt"));
  EXPECT_TRUE(Tessam::isSameFile(root_.file("witness"), target_ + "/a.txt"));
  ASSERT_EQ(4u, mover.records.size());
  for (const RecordingMover::Record& r : mover.records) EXPECT_TRUE(r.moved) << r.source;
}

// Five files lie at the top and two below. With a limit of 3, three go from the top and both from
// sub, which leaves 2 and 0; with 1, one goes from each level, which leaves 4 and 1. A single
// count for the whole tree would leave four files in the first case instead of two.
TEST_F(FileMoverTest, LimitCountsEachLevelOnItsOwn) {
  struct Case {
    const char* limit;
    std::size_t leftAtTop;
    std::size_t leftBelow;
  };
  const Case cases[] = {{"3", 2, 0}, {"0", 0, 0}, {"1", 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // write() creates the source tree again, but nothing here does so for the target; the mover
    // has to provide it, or filesBelow() throws at the end.
    fs::remove_all(source_);
    fs::remove_all(target_);
    for (const char* name :
         {"1.dat", "2.dat", "3.dat", "4.dat", "5.dat", "sub/6.dat", "sub/7.dat"}) {
      write(source_, name, name);
    }
    RecordingMover& mover =
        make({.limit = c.limit, .subdirectories = "YES", .deleteSource = "YES"});
    mover.scheduledTimeSlice();
    std::size_t top = 0;
    std::size_t below = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment goes to
    // the counter of the level the file lies on.
    for (const std::string& name : filesBelow(source_)) {
      (name.rfind("sub/", 0) == 0 ? below : top)++;
    }
    EXPECT_EQ(c.leftAtTop, top);
    EXPECT_EQ(c.leftBelow, below);
    EXPECT_EQ(7 - c.leftAtTop - c.leftBelow, filesBelow(target_).size());
  }
}

TEST_F(FileMoverTest, OverwriteRuleDecidesForAnExistingTarget) {
  // Half a second past the full second, so that a target one millisecond older or newer still
  // falls within the same second. A comparison by whole seconds would take the times for equal and
  // fail the case with 1.
  const TimeStamp sourceTime = TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0, 500);
  struct Case {
    const char* mode;
    std::int64_t targetOlderBy;  // milliseconds; negative: the target is newer
    bool transferred;
  };
  // The first two cases set the times against the mode: under NEVER the source is a minute newer
  // and still stays behind, under ALWAYS it is a minute older and still goes over. So neither mode
  // looks at the times.
  const Case cases[] = {
      {"NEVER", 60000, false},
      {"ALWAYS", -60000, true},
      {"ONLY IF MODIFIED LATER", 0, false},  // equal to the millisecond
      {"ONLY IF MODIFIED LATER", 1, true},   // the source a millisecond later
      {"ONLY IF MODIFIED LATER", -1, false},
      {"ONLY IF MODIFIED LATER", 86400000, true},  // an earlier day, later in that day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.targetOlderBy));
    setTime(write(source_, "a.dat", "new"), sourceTime);
    const std::string existing = write(target_, "a.dat", "old");
    setTime(existing, c.targetOlderBy >= 0 ? sourceTime.minusMilliseconds(c.targetOlderBy)
                                           : sourceTime.plusMilliseconds(-c.targetOlderBy));
    RecordingMover& mover = make({.overwrite = c.mode});
    mover.scheduledTimeSlice();
    EXPECT_EQ(c.transferred ? "new" : "old", support::readFile(existing));
    // A file the rule passes over is not an attempt: it leaves no record, not even a failed one.
    EXPECT_EQ(c.transferred ? 1u : 0u, mover.records.size());
  }
}

TEST_F(FileMoverTest, TemporaryNamesAndATargetInsideTheSourceAreNoSources) {
  // The target lies inside the source tree; a file left under a temporary name by an
  // earlier run, and a file whose name ends like one, stay where they are.
  const std::string inside = source_ + "/out";
  write(source_, "a.txt", "a");
  write(source_, "a.part", "leftover");
  write(source_, "sub/b", "b");
  write(inside, "old.txt", "already moved");
  RecordingMover& mover = make({.target = inside, .subdirectories = "YES", .deleteSource = "YES"});

  mover.scheduledTimeSlice();

  // The run must not descend into out, although subdirectories are processed; otherwise old.txt
  // would be taken for a source and end up in out/out. The file b has no extension at all and is
  // moved all the same, its subdirectory being created below the target.
  EXPECT_EQ((std::vector<std::string>{"a.part", "out/a.txt", "out/old.txt", "out/sub/b"}),
            filesBelow(source_));
  EXPECT_EQ(2u, mover.records.size());
}

// Another transfer (another mover, or another process) writes the same temporary name:
// this one leaves it alone, fails that file, and goes on.
TEST_F(FileMoverTest, TemporaryFileInUseElsewhereFailsOnlyThatFile) {
  write(source_, "a.dat", "a");
  write(source_, "b.dat", "b");
  // Holds a.part for the whole run, until the commit below. Only a.dat needs that name, as b.dat
  // goes by way of b.part.
  Tessam::StagedFile other(target_ + "/a.part");
  RecordingMover& mover = make({});  // a copy: written under the temporary name

  mover.scheduledTimeSlice();

  ASSERT_EQ(2u, mover.records.size());
  EXPECT_EQ(FileMover::kOtherFailureCode, mover.records[0].code);
  // The log line ends with the same text that the record holds, so the cause can be found in
  // either place.
  EXPECT_EQ(1u, logged(40, "Error while transfering file " + source_ +
                               "/a.dat to local destination. " + mover.records[0].text));
  EXPECT_EQ(0u, mover.records[1].code);
  EXPECT_EQ((std::vector<std::string>{"a.part", "b.dat"}), filesBelow(target_));
  other.commit(target_ + "/other.dat");  // still the other writer's file
  EXPECT_EQ((std::vector<std::string>{"b.dat", "other.dat"}), filesBelow(target_));
}

// The files copied before the stop request are put in place and recorded; the run takes
// no further file.
TEST_F(FileMoverTest, StopRequestEndsALocalRunAtTheNextFile) {
  // More files than one batch can hold, so that the stop request, made while the first batch is
  // being recorded, leaves work undone whatever the batch size is.
  const int files = static_cast<int>(FileMover::kStagedFiles) + 100;
  for (int i = 0; i < files; ++i) write(source_, "f" + std::to_string(1000 + i), "x");
  RecordingMover& mover = make({.subdirectories = "YES"});
  // The first batch's records come while the run goes on.
  mover.onRecord = [](RecordingMover& self) {
    // Compares for equality so that the request is made once, at the third record. The records
    // that follow belong to files already copied, which is why their number may exceed 3.
    if (self.records.size() == 3) self.requestStop();
  };
  EXPECT_NO_THROW(mover.scheduledTimeSlice());
  // One batch at most (smaller where the descriptor limit is low).
  EXPECT_GE(mover.records.size(), 3u);
  EXPECT_LE(mover.records.size(), FileMover::kStagedFiles);
  for (const auto& record : mover.records) EXPECT_EQ(0u, record.code) << record.text;
  // As many files as records: nothing was put in place without being recorded, and no copied file
  // was dropped.
  EXPECT_EQ(mover.records.size(), filesBelow(target_).size());
}

TEST_F(FileMoverTest, SourceAndTargetBothOnFtpEndTheRun) {
  // Two spellings of an FTP address, the second in capitals with backslashes (doubled here for the
  // C++ literal), must both be recognised. No server listens for this test, so the expected text
  // also shows that the run ends on the settings and not on a failed connection.
  RecordingMover& mover =
      make({.source = "ftp://a@127.0.0.1/in", .target = "FTP:\\\\b@127.0.0.1/out"});
  try {
    mover.scheduledTimeSlice();
    ADD_FAILURE() << "a run between two servers started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(FileMover::kBothFtp, error.what());
  }
}

// ---- With a real FTP server (pyftpdlib on 127.0.0.1) ----

class FileMoverFtpTest : public FileMoverTest {
 protected:
  void SetUp() override {
    // The base sets up the local directories first. The server's root is home_, so a URL path of
    // /in is home_/in on disk, and the tests can prepare and inspect the remote side with plain
    // file functions.
    FileMoverTest::SetUp();
    home_ = root_.file("home");
    fs::create_directories(home_ + "/in");
    fs::create_directories(home_ + "/out");
    support::FtpServer::Options options;
    options.home = home_;
    options.password = kFtpPassword;
    server_ = std::make_unique<support::FtpServer>(options);
  }
  std::string url(const std::string& path) const { return ftpUrl(server_->port(), path); }

  std::string home_;
  std::unique_ptr<support::FtpServer> server_;
};

TEST_F(FileMoverFtpTest, FromFtpCopyThenMoveDownTheTree) {
  // Has no milliseconds: this server's times are good to the second, and a fraction would be lost
  // on the way and spoil the comparison with the local copy.
  const TimeStamp remoteTime = TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0);
  const std::vector<std::string> names = {"a.dat", "sub/b.dat", "sub/deeper/c.dat"};
  for (const std::string& name : names) {
    setTime(write(home_ + "/in", name, "remote " + name), remoteTime);
  }
  write(home_ + "/in", "note.txt", "stays");
  RecordingMover& mover =
      make({.source = url("/in"), .wildcard = "*.dat", .subdirectories = "YES"});

  mover.scheduledTimeSlice();

  EXPECT_EQ(names, filesBelow(target_));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ("remote " + name, support::readFile(target_ + "/" + name));
    EXPECT_EQ(remoteTime, Tessam::lastWriteTime(target_ + "/" + name));
  }
  // The three copied files and note.txt; a copy must not remove anything from the server.
  EXPECT_EQ(4u, filesBelow(home_ + "/in").size());
  ASSERT_EQ(3u, mover.records.size());
  EXPECT_EQ(url("/in/sub/b.dat"), mover.records[1].source);
  EXPECT_EQ(target_ + "/sub/b.dat", mover.records[1].target);
  EXPECT_EQ(remoteTime, mover.records[1].time);
  EXPECT_FALSE(mover.records[1].moved);
  EXPECT_EQ(1u, logged(50, "file a.dat copied from ftp"));
  EXPECT_EQ(1u, logged(50, "processing subdirectory deeper"));

  ASSERT_EQ("OK", modify("DELETE SOURCE FILES=YES"));
  // The names exist in the target since the first run, so without ALWAYS no file would be fetched
  // and none deleted from the server.
  ASSERT_EQ("OK", modify("OVERWRITE TARGET FILE=ALWAYS"));
  mover.records.clear();
  mover.scheduledTimeSlice();

  EXPECT_EQ(std::vector<std::string>{"note.txt"}, filesBelow(home_ + "/in"));
  EXPECT_EQ(names, filesBelow(target_));
  ASSERT_EQ(3u, mover.records.size());
  EXPECT_TRUE(mover.records[0].moved);
  expectNoPassword();
}

TEST_F(FileMoverFtpTest, ToFtpCopyThenMoveDownTheTree) {
  const std::vector<std::string> names = {"a.dat", "sub/b.dat", "sub/deeper/c.dat"};
  for (const std::string& name : names) write(source_, name, "local " + name);
  write(source_, "note.txt", "stays");
  RecordingMover& mover =
      make({.target = url("/out"), .wildcard = "*.dat", .subdirectories = "YES"});

  mover.scheduledTimeSlice();

  EXPECT_EQ(names, filesBelow(home_ + "/out"));  // nothing left under a temporary name
  for (const std::string& name : names) {
    EXPECT_EQ("local " + name, support::readFile(home_ + "/out/" + name)) << name;
  }
  ASSERT_EQ(3u, mover.records.size());
  EXPECT_EQ(source_ + "/sub/b.dat", mover.records[1].source);
  EXPECT_EQ(url("/out/sub/b.dat"), mover.records[1].target);
  // An upload is recorded with the time of the local source file, not with that of the new file on
  // the server.
  EXPECT_EQ(Tessam::lastWriteTime(source_ + "/sub/b.dat"), mover.records[1].time);
  EXPECT_EQ(1u, logged(50, "file " + source_ + "/a.dat copied to ftp"));

  // Again: the files are there (NEVER), and so are the subdirectories, which are not
  // created a second time.
  mover.records.clear();
  EXPECT_NO_THROW(mover.scheduledTimeSlice());
  EXPECT_TRUE(mover.records.empty());

  // New contents for one file show that the third run really replaces what the server has, rather
  // than only deleting the sources.
  write(source_, "sub/b.dat", "changed b");
  ASSERT_EQ("OK", modify("DELETE SOURCE FILES=YES"));
  ASSERT_EQ("OK", modify("OVERWRITE TARGET FILE=ALWAYS"));
  mover.scheduledTimeSlice();

  EXPECT_EQ(std::vector<std::string>{"note.txt"}, filesBelow(source_));
  EXPECT_EQ(names, filesBelow(home_ + "/out"));
  EXPECT_EQ("changed b", support::readFile(home_ + "/out/sub/b.dat"));
  // The list was cleared before the second run, which added nothing, so these three records all
  // come from the third.
  ASSERT_EQ(3u, mover.records.size());
  EXPECT_TRUE(mover.records[0].moved);
  expectNoPassword();
}

TEST_F(FileMoverFtpTest, OnlyIfModifiedLaterComparesToTheSecondOfTheServer) {
  const TimeStamp remoteTime = TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0);
  setTime(write(home_ + "/in", "same.dat", "remote"), remoteTime);
  setTime(write(home_ + "/in", "later.dat", "remote"), remoteTime);
  setTime(write(target_, "same.dat", "local"), remoteTime);
  // One second is the smallest difference that can be told apart here. same.dat has equal times
  // and keeps its local contents; later.dat is a second older in the target and is replaced.
  setTime(write(target_, "later.dat", "local"), remoteTime.minusMilliseconds(1000));
  RecordingMover& mover = make({.source = url("/in"), .overwrite = "ONLY IF MODIFIED LATER"});

  mover.scheduledTimeSlice();

  EXPECT_EQ("local", support::readFile(target_ + "/same.dat"));
  EXPECT_EQ("remote", support::readFile(target_ + "/later.dat"));
  EXPECT_EQ(1u, mover.records.size());
}

// A product application with one mover from FTP, whose transfers go to the transfer log.
TEST_F(FileMoverFtpTest, TransferLogNamesTheUserButNotThePassword) {
  // Five bytes and a fixed time, which come back as "2024.03.01 12:00:00 5" in the expected log
  // line.
  setTime(write(home_ + "/in", "a.dat", "12345"), TimeStamp::fromLocal(2024, 3, 1, 12, 0, 0));
  root_.write(
      "MAIN", "LOG FILE",
      {{"LOGGING LEVEL", "60"}, {"SIZE LIMIT", "10000000"}, {"FILE NAME", root_.file("k.log")}});
  root_.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
  support::writeRemoteSettings(root_);
  root_.write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", root_.file("transfer.log")}});
  root_.write("THREADS", "DEFAULT",
              {{"PRIORITY LEVEL", "NO CHANGE"},
               {"MAX SLEEP TIME", "1000"},
               {"EXIT AFTER EXCEPTION", "NO"}});
  root_.write("THREADS", "MAIN", {});
  root_.write("FILE MOVERS", "INBOX",
              {{"TASK PRIORITY", "0"},
               {"THREAD NAME", "NULL"},
               {"OPERATIONAL", "YES"},
               {"ACTION TIME", "00:00"},
               {"ACTION DAY OF WEEK", "EVERY DAY"},
               {"ACTION FREQUENCY", "ALWAYS"},
               {"FILE WILDCARD", "*"},
               {"SOURCE DIRECTORY", url("/in")},
               {"TEMPORARY EXTENSION", ".part"},
               {"TARGET DIRECTORY", target_},
               {"MAX FILES TO MOVE", "0"},
               {"PROCESS SUBDIRECTORIES", "NO"},
               {"DELETE SOURCE FILES", "YES"},
               {"OVERWRITE TARGET FILE", "NEVER"}});
  // All sections have to be on file by now, as the application reads them while it is created and
  // initialised. The mover is then the application's own, found by its section name, and not a
  // RecordingMover.
  Zedazuvo::ZedazuvoFactory factory;
  Application::DCApplication* application = factory.createApplication();
  application->initialize();
  auto* mover = dynamic_cast<FileMover*>(static_cast<Zedazuvo::ZedazuvoApplication*>(application)
                                             ->fileTransferManager()
                                             .component("INBOX"));
  ASSERT_NE(nullptr, mover);

  mover->scheduledTimeSlice();
  // The mover belongs to the application, so its pointer is invalid after this. The log is read
  // only once nothing writes to it any more.
  support::destroyApplication(application);

  const std::string log = support::readFile(root_.file("transfer.log"));
  const std::string expected =
      "INBOX MOVE \"ftp://tester@127.0.0.1:" + std::to_string(server_->port()) + "/in/a.dat\" \"" +
      target_ + "/a.dat\" 2024.03.01 12:00:00 5 0 -\r\n";
  // substr(9) throws on a text shorter than nine characters, so the length is asserted first.
  ASSERT_GT(log.size(), 9u);
  EXPECT_EQ(expected, log.substr(9)) << log;  // after the "hh:mm:ss " of the line
}

// ---- Faults, with the scripted server ----

TEST_F(FileMoverTest, ToFtpWithNothingToSendNeverConnects) {
  support::ScriptedFtpServer server("tester", kFtpPassword);
  write(source_, "note.txt", "not matched");
  write(source_, "a.part", "an unfinished transfer");
  // The wildcard matches a.part but not note.txt, so the first is left out by its temporary
  // extension alone. With nothing to send, not even a login may reach the server.
  RecordingMover& mover = make({.target = ftpUrl(server.port(), "/out"), .wildcard = "*a*"});
  mover.scheduledTimeSlice();
  EXPECT_TRUE(server.commands().empty());
  EXPECT_EQ(0, server.logins());
}

TEST_F(FileMoverTest, UploadsGoUnderTheTemporaryNameAndAreRenamedIntoPlace) {
  struct Case {
    const char* what;
    std::string extension;
    std::string file;
    bool existing;                      // the server has the file already (ALWAYS replaces it)
    int refusedRenames;                 // RNTO refused this many times
    std::vector<std::string> expected;  // STOR, RNFR, RNTO and DELE in order
  };
  // The temporary name is the file's name without its extension, followed by the setting: a.dat
  // with ".part" gives a.part, abc with "part" gives abcpart. In the last case the first RNTO is
  // refused, so the old file is deleted and the rename is tried again, this time with success.
  const Case cases[] = {
      {"extension with its dot",
       ".part",
       "a.dat",
       false,
       0,
       {"STOR a.part", "RNFR a.part", "RNTO a.dat"}},
      {"extension without dot, name without extension",
       "part",
       "abc",
       false,
       0,
       {"STOR abcpart", "RNFR abcpart", "RNTO abc"}},
      {"no temporary extension: straight under the name", "", "a.dat", false, 0, {"STOR a.dat"}},
      {"server that does not rename over a file",
       ".tmp",
       "a.dat",
       true,
       1,
       {"STOR a.tmp", "RNFR a.tmp", "RNTO a.dat", "DELE a.dat", "RNFR a.tmp", "RNTO a.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::ScriptedFtpServer server("tester", kFtpPassword);
    if (c.existing) server.addFile(c.file, "old", 1000);
    for (int i = 0; i < c.refusedRenames; ++i) server.replyOnce("RNTO", "553 Rename refused.");
    fs::remove_all(source_);
    write(source_, c.file, "new contents");
    RecordingMover& mover = make({.target = ftpUrl(server.port(), "/out"),
                                  .extension = c.extension,
                                  .deleteSource = "YES",
                                  .overwrite = "ALWAYS"});

    EXPECT_NO_THROW(mover.scheduledTimeSlice());

    // The whole sequence is compared, so an unneeded DELE in one of the cases without a refusal
    // would fail the test too.
    EXPECT_EQ(c.expected, commandsOf(server, {"STOR", "RNFR", "RNTO", "DELE"}));
    EXPECT_EQ("new contents", server.contents(c.file));
    EXPECT_FALSE(fs::exists(source_ + "/" + c.file));
    ASSERT_EQ(1u, mover.records.size());
    EXPECT_EQ(0u, mover.records[0].code);
  }
}

TEST_F(FileMoverTest, ServerThatRenamesNothingGetsTheRestDirectly) {
  support::ScriptedFtpServer server("tester", kFtpPassword);
  // Only the first refusal is used: a.dat is not on the server yet, so there is nothing to delete
  // and no second rename. The mover removes a.part and sends the file again under its own name.
  // The two replies left over would refuse a rename of b.dat, but the expected list shows that
  // none is attempted.
  for (int i = 0; i < 3; ++i) server.replyOnce("RNTO", "553 Rename refused.");
  write(source_, "a.dat", "a");
  write(source_, "b.dat", "b");
  RecordingMover& mover = make({.target = ftpUrl(server.port(), "/out")});

  mover.scheduledTimeSlice();

  EXPECT_EQ((std::vector<std::string>{"STOR a.part", "RNTO a.dat", "DELE a.part", "STOR a.dat",
                                      "STOR b.dat"}),
            commandsOf(server, {"STOR", "RNTO", "DELE"}));
  EXPECT_EQ("b", server.contents("b.dat"));
  EXPECT_FALSE(server.exists("a.part"));
  EXPECT_EQ(2u, mover.records.size());
  std::vector<std::uint32_t> notes;  // said once, at level 40
  // Goes over the lines of all levels, so a repeat of the note at another level would be found as
  // well.
  for (const auto& [code, text] : capture_.log().lines()) {
    if (text.find("refused to rename") != std::string::npos) notes.push_back(code);
  }
  EXPECT_EQ(std::vector<std::uint32_t>{40}, notes);
}

TEST_F(FileMoverTest, FailedDownloadKeepsTheRemoteFileAndLeavesNoPart) {
  struct Case {
    const char* what;
    std::function<void(support::ScriptedFtpServer&, const std::string& target)> fault;
    // A fault of the connection ends the run with an exception; a fault on the local side costs
    // only the one file.
    bool endsTheRun;
    std::vector<std::uint32_t> codes;  // the one recorded is one of these
  };
  const Case cases[] = {
      // The client sees the data connection end before the complete file, or the reply.
      {"the data connection dropped after three bytes",
       [](support::ScriptedFtpServer& server, const std::string&) {
         server.dropDataOnce(3, "426 Connection closed; transfer aborted.");
       },
       true,
       {Ludrac::FtpException::kConnectionClosed, Ludrac::FtpException::kServerError}},
      {"the temporary name taken by a directory",
       [](support::ScriptedFtpServer&, const std::string& target) {
         // A directory of that name keeps the mover from creating its temporary file, so the
         // failure arises on the local side while the server works normally.
         fs::create_directories(target + "/a.part");
       },
       false,
       {FileMover::kOtherFailureCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target_);
    fs::create_directories(target_);
    support::ScriptedFtpServer server("tester", kFtpPassword);
    server.addFile("a.dat", "remote a", 1700000000);
    server.addFile("b.dat", "remote b", 1700000000);
    c.fault(server, target_);
    RecordingMover& mover = make({.source = ftpUrl(server.port(), "/in"), .deleteSource = "YES"});

    bool ended = false;
    try {
      mover.scheduledTimeSlice();
    } catch (const Ludrac::FtpException& error) {
      ended = true;
      // The exception that ends the run and the record of the file must carry the same code. at()
      // is used because an empty list would then fail with an exception of its own instead of
      // undefined behaviour.
      EXPECT_EQ(mover.records.at(0).code, static_cast<std::uint32_t>(error.code()));
    }

    EXPECT_EQ(c.endsTheRun, ended);
    ASSERT_FALSE(mover.records.empty());
    const RecordingMover::Record& failed = mover.records[0];
    EXPECT_NE(c.codes.end(), std::find(c.codes.begin(), c.codes.end(), failed.code)) << failed.code;
    // The size is 0 for a failure, although three of the eight bytes may have arrived.
    EXPECT_EQ(0u, failed.size);
    EXPECT_TRUE(failed.moved);  // "MOVE" also for a failure
    EXPECT_TRUE(server.exists("a.dat"));
    EXPECT_FALSE(fs::exists(target_ + "/a.dat"));
    // The mover logs the failure itself only when it carries on. When the run ends, the exception
    // takes the cause to the caller, and a line here would report it twice.
    EXPECT_EQ(c.endsTheRun ? 0u : 1u,
              logged(40, "Error while transfering file a.dat from FTP. " + failed.text));
    if (c.endsTheRun) {
      EXPECT_EQ(1u, mover.records.size());
      EXPECT_FALSE(fs::exists(target_ + "/a.part"));  // the part that came is gone
      EXPECT_TRUE(server.exists("b.dat"));
    } else {
      // The run went on with the next file.
      ASSERT_EQ(2u, mover.records.size());
      EXPECT_EQ("remote b", support::readFile(target_ + "/b.dat"));
      EXPECT_FALSE(server.exists("b.dat"));
    }
    expectNoPassword();
  }
}

TEST_F(FileMoverTest, ServerThatGoesAwayMidRunEndsItAndTheSourcesStay) {
  auto server = std::make_unique<support::ScriptedFtpServer>("tester", kFtpPassword);
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) write(source_, name, name);
  RecordingMover& mover = make({.target = ftpUrl(server->port(), "/out"), .deleteSource = "YES"});
  // Takes the server away as soon as a.dat is recorded. The callback runs again after the failure
  // of b.dat, when resetting the empty pointer does nothing.
  mover.onRecord = [&server](RecordingMover&) { server.reset(); };

  try {
    mover.scheduledTimeSlice();
    ADD_FAILURE() << "the run went on without its server";
  } catch (const Ludrac::FtpException& error) {
    // Which code comes depends on where the loss is noticed: on the connection still open from
    // a.dat, or on an attempt to connect again.
    EXPECT_TRUE(error.code() == Ludrac::FtpException::kConnectionClosed ||
                error.code() == Ludrac::FtpException::kConnectionRefused)
        << error.code() << " " << error.what();
  }
  // One success and one failure: b.dat is tried and fails, which ends the run before c.dat, so
  // both stay at the source.
  ASSERT_EQ(2u, mover.records.size());
  EXPECT_EQ(0u, mover.records[0].code);
  EXPECT_NE(0u, mover.records[1].code);
  EXPECT_EQ((std::vector<std::string>{"b.dat", "c.dat"}), filesBelow(source_));
  expectNoPassword();
}

// A stop request reaches a download under way: it is abandoned at once, recorded as
// cancelled, and the run ends quietly with the remote file in place.
TEST_F(FileMoverTest, StopRequestAbandonsTheDownloadUnderWay) {
  support::ScriptedFtpServer server("tester", kFtpPassword);
  server.addFile("a.dat", "endless", 1700000000);
  server.streamOnce();
  RecordingMover& mover = make({.source = ftpUrl(server.port(), "/in"), .deleteSource = "YES"});
  // Waits until data is flowing, so that the request arrives during the transfer and not before
  // the run has connected. If no byte ever came, no stop would be requested.
  std::thread stopper([&] {
    if (support::waitUntil([&server] { return server.bytesStreamed() > 0; })) mover.requestStop();
  });

  EXPECT_NO_THROW(mover.scheduledTimeSlice());
  // Joined before the first ASSERT, which would return from the test on failure: destroying a
  // thread that is still joinable terminates the program. The check above catches whatever the run
  // throws, so this line is reached in that case too.
  stopper.join();

  ASSERT_EQ(1u, mover.records.size());
  EXPECT_EQ(static_cast<std::uint32_t>(Ludrac::FtpException::kCancelled), mover.records[0].code);
  EXPECT_EQ(0u, mover.records[0].size);
  EXPECT_TRUE(filesBelow(target_).empty());  // neither a.dat nor a part of it
  EXPECT_TRUE(server.exists("a.dat"));
}

}  // namespace
