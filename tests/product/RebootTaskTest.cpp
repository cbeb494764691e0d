/*
 * Follows a shutdown request from a task's settings down to the arguments a program receives, and
 * back up to the line that is logged. The tests go in at three levels: RebootUtils called
 * directly, a RebootTask whose slice the test calls, and a task that a worker calls at its due
 * time. FakeCommands replaces ssh, shutdown and the custom command by scripts that record their
 * arguments in files, so a test sets up the scripts it needs, makes the request and then reads the
 * records.
 */
#include "product/RebootTask.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/DCParameter.h"
#include "platform/ShutdownRequest.h"
#include "platform/TimeStamp.h"
#include "product/RebootUtils.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "threads/ThreadsFixture.h"

namespace {

using Strings = std::vector<std::string>;
using support::CapturingLog;
using support::readFile;
using support::waitUntil;
using Zedazuvo::RebootTask;
using Zedazuvo::RebootUtils;

using support::ScopedVariable;

// Stand-ins for the programs a shutdown request runs, in a fresh directory that is the
// whole PATH while the object lives (so the system's own shutdown can never run), and
// KELVARA_SHUTDOWN_COMMAND unset. Each stand-in writes its arguments to <name>.args as
// NUL-terminated records.
class FakeCommands {
 public:
  // The scripts start with /bin/sh by its full path. Other programs they need must be given in
  // full too, as /bin/sleep is below, because PATH leads to this directory alone.
  FakeCommands() : path_("PATH", dir_.path().c_str()) {}

  // A script that records its arguments, then runs the shell text `then`.
  std::string recorder(const std::string& name, const std::string& then = "exit 0") {
    // An argument cannot contain a NUL, so NUL as the terminator keeps newlines, quotes and empty
    // arguments apart without escaping. The redirection truncates the file, so it holds the
    // arguments of the latest run.
    return script(name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                            dir_.file(name + ".args") + "'\n" + then + "\n");
  }
  // The recorder as KELVARA_SHUTDOWN_COMMAND.
  void useCustomCommand(const std::string& then = "exit 0") {
    custom_.set(recorder("request", then).c_str());
  }
  // ssh as far as the remote command goes: the options and the host are dropped and the
  // rest, joined by blanks, is given to a shell; and shutdown there, a recorder.
  void useFakeSsh() {
    // The arguments are recorded before the first shift. The loop stops at "--" and "shift 2"
    // drops it and the host, so "-o BatchMode=yes -- pc1 shutdown -c" leaves "shutdown -c".
    // Joining the rest into one string for a new shell parses it a second time, as on a real
    // remote side, so a message that was not quoted would come apart here.
    recorder("ssh", "while [ \"$#\" -gt 0 ] && [ \"$1\" != -- ]; do shift; done\nshift 2\n"
                    "exec /bin/sh -c \"$*\"");
    // The same recorder serves requests for the local computer, which reach it without ssh.
    recorder("shutdown");
  }

  // The recorded arguments, or nullopt when the program never ran.
  std::optional<Strings> arguments(const std::string& name) const {
    const std::string path = dir_.file(name + ".args");
    // A program run without arguments leaves an empty file and gives an empty list, which is
    // different from not having run.
    if (!std::filesystem::exists(path)) return std::nullopt;
    Strings records;
    const std::string text = readFile(path);
    std::size_t start = 0;
    // Each NUL ends one record: "pc1\0ABORT\0" gives "pc1" and "ABORT", and two NULs in a row give
    // an empty string, so empty arguments are kept.
    for (std::size_t end = text.find('\0'); end != std::string::npos;
         end = text.find('\0', start)) {
      records.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return records;
  }

  // Names a path beside the scripts without creating anything; tests use it for marker files whose
  // presence or absence they check.
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  // The file must be made executable, or starting it fails. Writing under a name already used
  // replaces the script, which lets a test change the command's ending between requests.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_.file(name);
    support::writeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // Declared before path_, whose initializer needs the directory's path, and so destroyed after
  // it: PATH is put back while the directory still exists.
  support::TempDir dir_;
  ScopedVariable path_;
  ScopedVariable custom_{Tessam::kShutdownCommandVariable, nullptr};
};

// Shell syntax of every kind, which must arrive as text and never run: each would
// create the marker file if a shell took it as a command.
std::string hostileMessage(const std::string& marker) {
  // The lone quote in "it's" would end a single-quoted word, and the sequence '\'' is the usual
  // way to write a quote inside one, so quoting that handles either carelessly changes the text or
  // lets a touch run.
  return "it's \"done\"; touch " + marker + "\n$(touch " + marker + ") `touch " + marker +
         "` > " + marker + " & | * ~ \\ '\\'' end";
}

// ---- RebootUtils ----

class RebootUtilsTest : public ::testing::Test {
 protected:
  FakeCommands fakes_;
};

TEST_F(RebootUtilsTest, CustomCommandReceivesTheArgumentsByteIdentical) {
  fakes_.useCustomCommand();
  const std::string message = hostileMessage(fakes_.file("marker"));
  // The leading backslashes are taken off the computer name, and the flags for reboot and force
  // arrive as "1" and "0", followed by the delay and the message.
  RebootUtils::remoteShutdown(1, 0, "\\\\pc1", message.c_str(), 90);
  EXPECT_EQ((Strings{"pc1", "1", "0", "90", message}), fakes_.arguments("request"));
  // A null computer and a null message become empty arguments instead of being left out, so the
  // command can count on five arguments in fixed places.
  RebootUtils::remoteShutdown(0, 1, nullptr, nullptr, 0);
  EXPECT_EQ((Strings{"", "0", "1", "0", ""}), fakes_.arguments("request"));
  RebootUtils::abortShutdown("\\\\pc1");
  EXPECT_EQ((Strings{"pc1", "ABORT"}), fakes_.arguments("request"));
  EXPECT_FALSE(std::filesystem::exists(fakes_.file("marker")));
}

TEST_F(RebootUtilsTest, RemoteShellGetsTheMessageAsOneWordAndRunsNothingOfIt) {
  fakes_.useFakeSsh();
  const std::string message = hostileMessage(fakes_.file("marker"));
  // shutdown takes minutes, so the delay is rounded up: 61 seconds become +2, and the computer
  // does not go down sooner than asked.
  RebootUtils::remoteShutdown(1, 1, "\\\\pc1", message.c_str(), 61);
  // ssh receives the message still quoted, because the remote shell will parse the line; the
  // record of shutdown below shows the plain text after that shell has taken the quotes off.
  EXPECT_EQ((Strings{"-o", "BatchMode=yes", "-o", "ConnectTimeout=20", "--", "pc1", "shutdown",
                     "-r", "+2", Tessam::quoteForShell(message)}),
            fakes_.arguments("ssh"));
  EXPECT_EQ((Strings{"-r", "+2", message}), fakes_.arguments("shutdown"));
  EXPECT_FALSE(std::filesystem::exists(fakes_.file("marker")));

  RebootUtils::abortShutdown("pc1");
  EXPECT_EQ((Strings{"-c"}), fakes_.arguments("shutdown"));
}

TEST_F(RebootUtilsTest, LocalComputerRunsShutdownDirectly) {
  fakes_.useFakeSsh();
  const std::string message = hostileMessage(fakes_.file("marker"));
  // Null, an empty name and the bare UNC prefix all mean the local computer.
  for (const char* machine : {static_cast<const char*>(nullptr), "", "\\\\"}) {
    SCOPED_TRACE(machine != nullptr ? machine : "null");
    // Without this, the record of the previous pass would satisfy the check even if nothing ran in
    // this one.
    std::filesystem::remove(fakes_.file("shutdown.args"));
    RebootUtils::remoteShutdown(0, 0, machine, message.c_str(), 0);
    // A reboot flag of 0 turns -r into -h, and a delay of 0 is written as "now".
    EXPECT_EQ((Strings{"-h", "now", message}), fakes_.arguments("shutdown"));
  }
  EXPECT_EQ(std::nullopt, fakes_.arguments("ssh"));
  EXPECT_FALSE(std::filesystem::exists(fakes_.file("marker")));
}

TEST_F(RebootUtilsTest, RefusedComputerNameRunsNothing) {
  fakes_.useFakeSsh();
  // The prefix is stripped before the check, so two backslashes cannot hide a leading '-'. The
  // error names the computer without them.
  EXPECT_EQ("invalid computer name -oProxyCommand=x: must not begin with '-'",
            support::errorOf([] { RebootUtils::remoteShutdown(1, 0, "\\\\-oProxyCommand=x", "m", 5); }));
  EXPECT_EQ("invalid computer name pc 1: must not hold blanks or control characters",
            support::errorOf([] { RebootUtils::abortShutdown("pc 1"); }));
  // The same check must come before the custom command, which would otherwise be chosen without
  // ssh being involved.
  fakes_.useCustomCommand();
  EXPECT_EQ("invalid computer name -x: must not begin with '-'",
            support::errorOf([] { RebootUtils::remoteShutdown(1, 0, "-x", nullptr, 5); }));
  EXPECT_EQ(std::nullopt, fakes_.arguments("ssh"));
  EXPECT_EQ(std::nullopt, fakes_.arguments("shutdown"));
  EXPECT_EQ(std::nullopt, fakes_.arguments("request"));
}

TEST_F(RebootUtilsTest, FailuresCarryTheErrorCode) {
  struct Case {
    const char* then;  // what the command does after recording
    bool abort;
    bool cancel;
    const char* error;
  };
  // The code is the command's exit status. A command ended by a signal gives 128 plus its number,
  // so SIGTERM, 15, gives 143. A cancelled request gives 125, although this command would have
  // ended with 0.
  const Case cases[] = {
      {"exit 3", false, false, "InitiateSystemShutdown(): ErrorCode 3 Performing remote reboot"},
      {"kill -TERM $$", false, false,
       "InitiateSystemShutdown(): ErrorCode 143 Performing remote reboot"},
      {"exit 4", true, false, "AbortSystemShutdown(): ErrorCode 4 Aborting shutdown"},
      {"exit 0", false, true, "InitiateSystemShutdown(): ErrorCode 125 Performing remote reboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    fakes_.useCustomCommand(c.then);
    const auto cancelled = [&c] { return c.cancel; };
    EXPECT_EQ(c.error, support::errorOf([&] {
                if (c.abort) {
                  RebootUtils::abortShutdown("pc1", cancelled);
                } else {
                  RebootUtils::remoteShutdown(1, 0, "pc1", nullptr, 5, cancelled);
                }
              }));
  }
  const std::string missing = fakes_.file("no-such-program");
  // Overrides the fixture's setting until the end of the test. The program cannot be started at
  // all, so the code is the system's error number, 2 for a missing file.
  ScopedVariable custom(Tessam::kShutdownCommandVariable, missing.c_str());
  EXPECT_EQ("InitiateSystemShutdown(): ErrorCode 2 Performing remote reboot",
            support::errorOf([] { RebootUtils::remoteShutdown(1, 0, "pc1", nullptr, 5); }));
}

// ---- RebootTask ----

// The task R1 at ("ZEDAZUVOS", "R1", "") with its settings stored.
void writeRebootTask(const support::ConfigurationRoot& root, const std::string& thread,
               const std::string& name, const std::string& actionTime = "00:00") {
  // The schedule test passes its own thread, computer and time; reboot, force, delay and message
  // stay as written here and reach the command as "1", "0", "30" and "going down".
  root.write("ZEDAZUVOS", "R1",
             {{"TASK PRIORITY", "0"},
              {"THREAD NAME", thread},
              {"OPERATIONAL", "YES"},
              {"ACTION TIME", actionTime},
              {"ACTION DAY OF WEEK", "EVERY DAY"},
              {"ACTION FREQUENCY", "ONCE PER DAY"},
              {"REMOTE COMPUTER NAME", name},
              {"REBOOT AFTER SHUTDOWN", "YES"},
              {"FORCE APPLICATIONS TO CLOSE", "NO"},
              {"MESSAGE TO DISPLAY", "going down"},
              {"REBOOT DELAY", "30"}});
}

class RebootTaskTest : public ::testing::Test {
 protected:
  // The section has to be stored before initialize(), which gives the task its settings.
  void SetUp() override {
    writeRebootTask(root_, "NULL", "pc1");
    task_ = std::make_unique<RebootTask>(Application::KeyLocation("ZEDAZUVOS", "R1", ""), nullptr,
                                         "R1");
    task_->initialize();
  }
  std::string modify(const std::string& name, const std::string& value) {
    return task_->modifyParameter(name, value, true);
  }
  // The lines logged from the index on.
  std::vector<CapturingLog::Line> linesFrom(std::size_t first) const {
    // `first` is the log's size taken before the step under test, so lines from earlier steps drop
    // out of the comparison.
    const std::vector<CapturingLog::Line> lines = capture_.log().lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
  }

  support::ConfigurationRoot root_;  // first: the store goes after everything using it
  FakeCommands fakes_;
  support::ScopedCapture capture_;
  // Declared last and so destroyed first, while the log capture, the commands and the store still
  // exist.
  std::unique_ptr<RebootTask> task_;
};

TEST_F(RebootTaskTest, AddsTheFiveParametersAfterTheSchedule) {
  struct Expected {
    const char* name;
    Application::ParameterTypes type;
    const char* comment;
  };
  const Expected expected[] = {
      {"REMOTE COMPUTER NAME", Application::String,
       "the name or IP address of computer to be rebooted or shut down"},
      {"REBOOT AFTER SHUTDOWN", Application::Boolean,
       "If computer should be rebooted after it's shut down"},
      {"FORCE APPLICATIONS TO CLOSE", Application::Boolean,
       "If applications with unsaved changes are to be forcibly closed"},
      {"MESSAGE TO DISPLAY", Application::String,
       "the text displayed on remote computer before rebooting"},
      {"REBOOT DELAY", Application::Unsigned,
       "Delay in seconds between displaying message box on remote computer and actual shutdown"},
  };
  const std::vector<Application::DCParameter*>& parameters = task_->parameterVector();
  ASSERT_GE(parameters.size(), std::size(expected));
  // Counted from the end, so parameters added to the schedule part do not shift the five. The
  // entry just before them must still be the schedule's last one.
  const std::size_t first = parameters.size() - std::size(expected);
  EXPECT_EQ("ACTION FREQUENCY", parameters[first - 1]->name());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Application::DCParameter& parameter = *parameters[first + i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(expected[i].name, parameter.name());
    EXPECT_EQ(expected[i].type, parameter.type());
    EXPECT_EQ(expected[i].comment, parameter.comment());
    EXPECT_FALSE(parameter.hasDefaultValue());
    EXPECT_TRUE(parameter.isRuntimeChangeable());
    EXPECT_TRUE(parameter.isVisible());
    EXPECT_TRUE(parameter.isEditable());
  }
  EXPECT_TRUE(task_->canRename());
  EXPECT_EQ("DCTask", task_->type());
  EXPECT_FALSE(task_->isAutoDeleteTask());
  EXPECT_EQ(1u, task_->finestFrequency());
}

TEST_F(RebootTaskTest, RunPassesTheSettingsAndLogsTheOutcome) {
  struct Case {
    const char* name;
    const char* reboot;
    const char* force;
    const char* message;
    const char* delay;
    Strings arguments;
    const char* logged;
  };
  const Case cases[] = {
      {"pc1", "YES", "NO", "bye", "90", {"pc1", "1", "0", "90", "bye"},
       "R1:Remote computer \\\\pc1 has been rebooted."},
      // Already in the UNC form; delay 0 becomes 1; an empty message is none.
      {"\\\\10.0.0.7", "NO", "YES", "", "0", {"10.0.0.7", "0", "1", "1", ""},
       "R1:Remote computer \\\\10.0.0.7 has been shut down."},
      {"", "YES", "NO", "x", "7", {"", "1", "0", "7", "x"}, "R1:Remote computer  has been rebooted."},
  };
  fakes_.useCustomCommand();
  // The task is initialized once for all cases, so each pass also shows that changed settings are
  // used by the next run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("OK", modify("REMOTE COMPUTER NAME", c.name));
    ASSERT_EQ("OK", modify("REBOOT AFTER SHUTDOWN", c.reboot));
    ASSERT_EQ("OK", modify("FORCE APPLICATIONS TO CLOSE", c.force));
    ASSERT_EQ("OK", modify("MESSAGE TO DISPLAY", c.message));
    ASSERT_EQ("OK", modify("REBOOT DELAY", c.delay));
    // Taken after the changes, so that lines they may log are not held against the run.
    const std::size_t before = capture_.log().size();
    task_->scheduledTimeSlice();
    EXPECT_EQ(c.arguments, fakes_.arguments("request"));
    // Success is logged at level 30, a failed request at 20. An empty computer name gets no
    // backslashes, which leaves two blanks in the last case's line.
    EXPECT_EQ((std::vector<CapturingLog::Line>{{30, c.logged}}), linesFrom(before));
  }
}

TEST_F(RebootTaskTest, FailedRequestLogsOneErrorLineOnly) {
  fakes_.useCustomCommand("exit 3");
  ASSERT_EQ("OK", modify("REMOTE COMPUTER NAME", "HOST"));
  const std::size_t before = capture_.log().size();
  // The failure must end in the log: an exception leaving the slice would fail this test.
  task_->scheduledTimeSlice();
  EXPECT_EQ((std::vector<CapturingLog::Line>{
                {20, "R1:Error InitiateSystemShutdown(): ErrorCode 3 Performing remote reboot "
                     "while rebooting computer \\\\HOST"}}),
            linesFrom(before));
}

TEST_F(RebootTaskTest, RefusesAComputerNameThatCouldPassAsAnOption) {
  struct Case {
    const char* value;
    const char* reason;
  };
  // An empty reason means the value is accepted. "\\pc-1" shows that a '-' further inside the name
  // is allowed, and the empty name stands for the local computer.
  const Case cases[] = {
      {"-x", "the computer name must not begin with '-'"},
      {"\\\\-oProxyCommand=x", "the computer name must not begin with '-'"},
      {"pc 1", "the computer name must not hold blanks or control characters"},
      {"pc\t1", "the computer name must not hold blanks or control characters"},
      {"\\\\pc-1", ""},
      {"", ""},
  };
  const Application::DCParameter& name = *task_->parameter("REMOTE COMPUTER NAME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.reason, task_->verifyParameter(name, c.value));
  }
  EXPECT_EQ("ERROR: 'REMOTE COMPUTER NAME' new value -x is invalid :the computer name must not "
            "begin with '-'",
            task_->processInput("MODIFY REMOTE COMPUTER NAME=-x", 100, "TEST"));
  // `name` refers to the task's own parameter, so this shows that neither the checks nor the
  // refused command changed the value.
  EXPECT_EQ("pc1", name.value());
}

TEST_F(RebootTaskTest, StopRequestEndsARunningRequest) {
  // The marker file tells the test that the command is running. exec puts sleep in the place of
  // the shell, so ending that one process ends the sleep too and leaves no child behind.
  fakes_.useCustomCommand(": > '" + fakes_.file("started") + "'\nexec /bin/sleep 30");
  const std::size_t before = capture_.log().size();
  // The slice blocks until its request has ended, so it needs a thread of its own while the test
  // asks it to stop.
  std::future<void> running = std::async(std::launch::async, [this] { task_->scheduledTimeSlice(); });
  // Stopping earlier could meet a request that has not begun, which is another case than the one
  // tested.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(fakes_.file("started")); }));
  task_->requestStop();
  ASSERT_EQ(std::future_status::ready, running.wait_for(support::kWaitTimeout));
  // A stopped request is reported like a failed one, with the code 125 that a cancelled request
  // has above.
  EXPECT_EQ((std::vector<CapturingLog::Line>{
                {20, "R1:Error InitiateSystemShutdown(): ErrorCode 125 Performing remote reboot "
                     "while rebooting computer \\\\pc1"}}),
            linesFrom(before));
}

// Through the schedule: a worker calls the task when its moment has come.
class RebootTaskScheduleTest : public threadstest::ApplicationTest {
 protected:
  // The task leaves its worker first, so that the worker cannot call it while it is being
  // destroyed. It may be null if the test ended before making it. The clock is reset last, after
  // the application is down.
  void TearDown() override {
    if (task_) task_->detachFromThread();
    task_.reset();
    ApplicationTest::TearDown();
    Tessam::Clock::resetForTesting();
  }

  FakeCommands fakes_;
  std::unique_ptr<RebootTask> task_;
};

TEST_F(RebootTaskScheduleTest, WorkerRunsTheRequestWhenItIsDue) {
  fakes_.useCustomCommand();
  writeThreads();
  writeRebootTask(root_, "MAIN", "pc9", "12:00");
  startApplication();
  CapturingLog& log = capture();
  // Set before the task is made, so that its time of 12:00 is still one minute ahead when it
  // enters the schedule.
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2024, 1, 1, 11, 59));
  task_ = std::make_unique<RebootTask>(Application::KeyLocation("ZEDAZUVOS", "R1", ""), nullptr,
                                       "R1");
  task_->initialize();
  post();
  // Several rounds of the worker give a task that is wrongly due the chance to run, so the missing
  // record below means something.
  ASSERT_TRUE(waitUntil([&] { return worker("MAIN").loopsCount() >= 3; }));
  EXPECT_EQ(std::nullopt, fakes_.arguments("request"));  // not due yet

  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2024, 1, 1, 12, 0, 30));
  // The line is logged after the request has ended, so the record is complete once it appears and
  // can be read without another wait.
  ASSERT_TRUE(waitUntil([&] { return log.count(30, "R1:Remote computer \\\\pc9 has been rebooted.") == 1; }));
  EXPECT_EQ((Strings{"pc9", "1", "0", "30", "going down"}), fakes_.arguments("request"));
}

}  // namespace
