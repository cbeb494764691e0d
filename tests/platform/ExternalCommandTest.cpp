/*
 * Runs real shell scripts to check how a command is started, how its ending is reported and how it
 * is stopped. A result pairs the kind of ending with an exit status or signal number, while a
 * program that cannot be started makes run() throw. Scripts write their process ids to files in a
 * temporary directory, and the helpers look these up in /proc to see whether a process has ended
 * or been reaped. Commands that must be interrupted run on another thread, so that the test can
 * set a limit or cancel them.
 */
#include "platform/ExternalCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using Tessam::ExternalCommand;
using Ending = ExternalCommand::Ending;
using support::kWaitTimeout;
using support::readFile;
using support::waitUntil;

ExternalCommand shell(const std::string& script) { return ExternalCommand({"sh", "-c", script}); }

// The process id a script wrote to the file, or "" while there is none yet.
std::string pidIn(const std::string& path) {
  std::string text = readFile(path);
  // The file can exist before the number is in it; the line feed that echo writes last shows that
  // the number is complete.
  if (text.empty() || text.back() != '\n') return {};
  text.pop_back();
  return text;
}

// Whether the process has ended: gone, or a zombie waiting for whoever adopted it.
bool hasEnded(const std::string& pid) {
  const std::string stat = readFile("/proc/" + pid + "/stat");
  // The line reads like "123 (sh) Z 1 ...". The program name may itself contain a parenthesis, so
  // the last one is taken, and the state letter follows it.
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// Whether this process has reaped it: a child not reaped stays in /proc as a zombie.
bool isReaped(const std::string& pid) { return readFile("/proc/" + pid + "/stat").empty(); }

class ExternalCommandTest : public ::testing::Test {
 protected:
  // Runs the command on another thread; fails the test if it has not returned in time.
  ExternalCommand::Result runWithDeadline(const ExternalCommand& command) {
    std::future<ExternalCommand::Result> running =
        std::async(std::launch::async, [&command] { return command.run(); });
    if (running.wait_for(kWaitTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "the command was not ended";
    }
    // get() returns only after run() has, so the lambda's reference to the caller's command stays
    // valid throughout.
    return running.get();
  }

  support::TempDir dir_;
};

TEST_F(ExternalCommandTest, PassesTheExitStatusOrSignalBack) {
  struct Case {
    const char* script;
    Ending ending;
    int value;
  };
  const Case cases[] = {
      {"exit 0", Ending::kExited, 0},
      {"exit 7", Ending::kExited, 7},
      {"exit 255", Ending::kExited, 255},
      // The program starts with default signal actions, whatever this process ignores.
      {"kill -TERM $$; sleep 5", Ending::kSignalled, SIGTERM},
  };
  // An ignored signal stays ignored across exec. If run() did not restore the default action, the
  // shell would survive its own kill and exit normally after the sleep.
  const auto previous = std::signal(SIGTERM, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ExternalCommand::Result result = shell(c.script).run();
    // Compared as integers, which the test library can print on failure.
    EXPECT_EQ(static_cast<int>(c.ending), static_cast<int>(result.ending));
    EXPECT_EQ(c.value, result.value);
  }
  std::signal(SIGTERM, previous);
}

TEST_F(ExternalCommandTest, ProgramThatCannotStartThrowsItsErrorNumber) {
  support::writeFile(dir_.file("not-executable"), "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {"kelvara-no-such-program", ENOENT},  // looked up on PATH
      {dir_.file("missing"), ENOENT},
      {dir_.file("not-executable"), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      ExternalCommand({c.program, "x"}).run();
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& error) {
      EXPECT_EQ(c.error, error.code().value());
      // Position 0 means that the message begins with this text; the system's description comes
      // after it.
      EXPECT_EQ(0u, std::string(error.what()).find("cannot run " + c.program + ": "));
    }
  }
  // An empty argument list is refused by the constructor, before any run.
  EXPECT_THROW(ExternalCommand({}), std::invalid_argument);
}

TEST_F(ExternalCommandTest, TimeOutEndsTheProgramAndWhatItStarted) {
  // Both the shell and its child ignore SIGTERM: only SIGKILL ends them.
  const std::string script = "trap '' TERM; echo $$ > '" + dir_.file("leader") +
                             "'; sleep 30 & echo $! > '" + dir_.file("child") + "'; wait";
  ExternalCommand command = shell(script);
  // The limit is reached after 1 second and SIGKILL is due 200 milliseconds later, far ahead of
  // the script's 30 seconds.
  command.setTimeout(std::chrono::seconds(1)).setGrace(std::chrono::milliseconds(200));
  const ExternalCommand::Result result = runWithDeadline(command);
  EXPECT_EQ(static_cast<int>(Ending::kTimedOut), static_cast<int>(result.ending));
  const std::string leader = pidIn(dir_.file("leader"));
  const std::string child = pidIn(dir_.file("child"));
  ASSERT_FALSE(leader.empty());
  ASSERT_FALSE(child.empty());
  // The shell is this process's own child, so run() must have reaped it. The sleep was the shell's
  // child and is adopted by another process, so the test can only wait for it to end.
  EXPECT_TRUE(isReaped(leader));
  EXPECT_TRUE(waitUntil([&] { return hasEnded(child); }));
}

TEST_F(ExternalCommandTest, CancellationEndsTheProgramPromptly) {
  std::atomic<bool> cancel{false};
  ExternalCommand command =
      shell("echo $$ > '" + dir_.file("leader") + "'; exec sleep 30");
  command.setCancellation([&cancel] { return cancel.load(); });
  std::future<ExternalCommand::Result> running =
      std::async(std::launch::async, [&command] { return command.run(); });
  // Waiting for the id makes sure that the cancellation hits a running program, not one yet to be
  // started.
  ASSERT_TRUE(waitUntil([&] { return !pidIn(dir_.file("leader")).empty(); }));
  cancel = true;
  ASSERT_EQ(std::future_status::ready, running.wait_for(kWaitTimeout));
  EXPECT_EQ(static_cast<int>(Ending::kCancelled), static_cast<int>(running.get().ending));
  EXPECT_TRUE(isReaped(pidIn(dir_.file("leader"))));
}

TEST_F(ExternalCommandTest, CancelledBeforeTheStartRunsNothing) {
  ExternalCommand command = shell("echo ran > '" + dir_.file("marker") + "'");
  command.setCancellation([] { return true; });
  EXPECT_EQ(static_cast<int>(Ending::kCancelled), static_cast<int>(command.run().ending));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("marker")));
}

TEST_F(ExternalCommandTest, OnlyTheStandardDescriptorsReachTheProgramAllOnDevNull) {
  // Opened without close-on-exec, as a library might.
  std::FILE* first = std::fopen(dir_.file("first").c_str(), "w");
  std::FILE* second = std::fopen(dir_.file("second").c_str(), "w");
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  const std::string ours =
      std::to_string(fileno(first)) + " " + std::to_string(fileno(second));
  // $$ names the main shell even inside $( ), where the standard output is a pipe. The links are
  // read before printf's own output is redirected, so descriptor 1 still shows what the program
  // was given.
  const std::string script =
      "open=''; for n in 0 1 2 " + ours + "; do [ -e /proc/$$/fd/$n ] && open=\"$open $n\"; done; "
      "printf '%s|%s|%s|%s\\n' \"$open\" \"$(readlink /proc/$$/fd/0)\" "
      "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > '" + dir_.file("out") + "'";
  const ExternalCommand::Result result = shell(script).run();
  std::fclose(first);
  std::fclose(second);
  EXPECT_EQ(0, result.value);
  EXPECT_EQ(" 0 1 2|/dev/null|/dev/null|/dev/null\n", readFile(dir_.file("out")));
}

TEST_F(ExternalCommandTest, SeveralThreadsRunCommandsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRuns = 5;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own inner one.
  std::vector<std::vector<int>> statuses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &statuses] {
      for (int run = 0; run < kRuns; ++run) {
        // Each thread expects its own status, thread 2 for example five times 12, so a result
        // delivered to the wrong thread would show.
        statuses[t].push_back(shell("exit " + std::to_string(10 + t)).run().value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(std::vector<int>(kRuns, 10 + t), statuses[t]) << "thread " << t;
  }
}

}  // namespace
