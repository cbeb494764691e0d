// End-to-end: the real kelvara executable on a copy of the demo configuration, driven
// through its standard input and signals in the console and through its switches as a
// service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/ServiceBackend.h"
#include "platform/ServiceRegistry.h"
#include "platform/ServiceStatus.h"
#include "support/DemoConfiguration.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// ThreadSanitizer runs a signal handler only when the thread leaves an intercepted call;
// a console blocked reading its input (a read the kernel restarts) never does, so the
// executable built with it cannot take a stop signal in the console.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsReachTheConsole = false;
#else
constexpr bool kSignalsReachTheConsole = true;
#endif

using namespace std::chrono_literals;
using support::Process;

const std::string kBinary = KELVARA_BINARY_DIR "/bin/kelvara";
// Generous: sanitizer builds on a loaded machine start slowly. Nothing waits this long
// unless something is wrong.
constexpr auto kDeadline = 30s;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool isEmptyDirectory(const std::string& path) {
  return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

// Whether the signal waits, sent to the process and not yet taken by any of its threads.
bool isPending(int pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    return (pending & (1ULL << (signal - 1))) != 0;
  }
  return false;
}

class KelvaraExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override { support::copyDemoConfiguration(KELVARA_SOURCE_DIR, config_.path()); }

  void TearDown() override {
    // A service left running by a failed test is stopped, so no process outlives it.
    Tessam::ServiceRegistry store(registry_.path());
    if (store.isInstalled("KELVARA") && store.processId("KELVARA") != 0) {
      try {
        store.stopService("KELVARA");
      } catch (const std::exception&) {
      }
      waitUntilGone(store.processId("KELVARA"));
    }
  }

  Process::Options options() const {
    return Process::Options{
        {std::string(Tessam::ServiceBackend::kDirectoryVariable) + "=" + registry_.path()}, ""};
  }

  // Starts the console on the demo copy and waits for its first prompt.
  std::unique_ptr<Process> startConsole() {
    auto process = std::make_unique<Process>(kBinary, std::vector<std::string>{config_.path()},
                                             options());
    EXPECT_TRUE(process->waitForError("DC >", kDeadline)) << process->error();
    return process;
  }

  // Sends one line and answers the reply: the text between the echo and the next prompt.
  std::string command(Process& process, const std::string& line) {
    const std::size_t from = process.error().size();
    process.write(line + "\n");
    const auto end = process.waitForError("DC >", kDeadline, from);
    EXPECT_TRUE(end) << line << ": " << process.error().substr(from);
    if (!end) return "";
    const std::string echo = line + "\n";
    std::string reply = process.error().substr(from, *end - 4 - from);
    EXPECT_EQ(0u, reply.find(echo)) << reply;
    reply.erase(0, echo.size());
    return reply;
  }

  // Ends the console with EXIT; answers the exit status.
  int exitConsole(Process& process) {
    process.write("EXIT\n");
    const std::optional<int> status = process.wait(kDeadline);
    EXPECT_TRUE(status) << "still running after EXIT";
    EXPECT_TRUE(process.error().ends_with("DC >EXIT\nExiting\n")) << process.error();
    return status.value_or(-1);
  }

  Process::Result runSwitch(const std::vector<std::string>& arguments) {
    return Process::run(kBinary, arguments, options(), 120s);
  }

  // An invalid parameter of the worker SLOW: start-up fails once the application's
  // components initialise.
  void breakTheSlowThread() {
    std::string lines = support::readFile(config_.file("THREADS/SLOW"));
    const std::string good = "MAX SLEEP TIME = 1000000";
    lines.replace(lines.find(good), good.size(), "MAX SLEEP TIME = soon");
    support::writeFile(config_.file("THREADS/SLOW"), lines);
  }

  static bool processExists(int pid) {
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
  }

  static void waitUntilGone(int pid) {
    support::waitUntil([pid] { return !processExists(pid); }, kDeadline);
  }

  support::TempDir config_;
  support::TempDir registry_;
};

TEST_F(KelvaraExecutableTest, ConsoleAnswersTheFirstCommandsAndExitsCleanly) {
  std::unique_ptr<Process> kelvara = startConsole();
  EXPECT_EQ("APPLICATION\n", command(*kelvara, "NAME"));

  const std::string components = command(*kelvara, "COMPONENTS");
  // The framework's standard components and the product's own.
  for (const char* line : {"EXECUTION ENVIROMENT#ExecutionEnviroment#", "LOG FILE#LogFile#",
                           "THREAD MANAGER#ThreadManager#", "ZEDAZUVO MANAGER#Zedazuvo Manager#",
                           "FILE TRANSFER MANAGER#File Transfer Manager#",
                           "FILE TRANSFER LOG#FormatedLogFile#"}) {
    EXPECT_TRUE(contains(components, line)) << components;
  }
  EXPECT_FALSE(contains(components, "SYSTEMS")) << components;
  const std::string reboots = command(*kelvara, "ZEDAZUVO MANAGER:COMPONENTS");
  EXPECT_TRUE(contains(reboots, "HOURLY RESTART#DCTask#")) << reboots;
  EXPECT_TRUE(contains(command(*kelvara, "THREAD MANAGER:SLOW:TASKS"), "HOURLY RESTART"));
  const std::string threads = command(*kelvara, "THREAD MANAGER:COMPONENTS");
  EXPECT_TRUE(contains(threads, "MAIN#DCThread#")) << threads;
  EXPECT_TRUE(contains(threads, "SLOW#DCThread#")) << threads;

  const std::string parameters = command(*kelvara, "log file:parameters");
  EXPECT_TRUE(contains(parameters, "LOGGING LEVEL = 50 //")) << parameters;
  EXPECT_TRUE(contains(parameters, "FILE NAME = " + config_.path() + "/kelvara.log //"))
      << parameters;
  EXPECT_TRUE(contains(command(*kelvara, "THREAD MANAGER:MAIN:TASKS"), "EXECUTION ENVIROMENT"));

  EXPECT_EQ(0, exitConsole(*kelvara));
  EXPECT_EQ("", kelvara->output());  // everything goes to standard error
}

TEST_F(KelvaraExecutableTest, TheEndOfTheInputEndsTheConsoleLikeExit) {
  std::unique_ptr<Process> kelvara = startConsole();
  kelvara->closeInput();
  EXPECT_EQ(std::optional<int>(0), kelvara->wait(kDeadline));
  EXPECT_TRUE(kelvara->error().ends_with("DC >Exiting\n")) << kelvara->error();
}

TEST_F(KelvaraExecutableTest, AModifiedParameterSurvivesARestart) {
  std::unique_ptr<Process> kelvara = startConsole();
  EXPECT_EQ("OK\n", command(*kelvara, "LOG FILE:MODIFY LOGGING LEVEL=40"));
  EXPECT_EQ(0, exitConsole(*kelvara));
  EXPECT_TRUE(contains(support::readFile(config_.file("MAIN/LOG FILE")), "LOGGING LEVEL = 40\r\n"));

  kelvara = startConsole();
  EXPECT_TRUE(contains(command(*kelvara, "LOG FILE:PARAMETERS"), "LOGGING LEVEL = 40 //"));
  EXPECT_EQ(0, exitConsole(*kelvara));
}

TEST_F(KelvaraExecutableTest, TheLogFileStartsWithItsHeaderAndTheModuleListing) {
  std::unique_ptr<Process> kelvara = startConsole();
  EXPECT_EQ(0, exitConsole(*kelvara));
  const std::string log = support::readFile(config_.file("kelvara.log"));
  const std::size_t started = log.find("Logging started at ");
  ASSERT_NE(std::string::npos, started) << log;
  EXPECT_TRUE(contains(log, "\r\nThe logging level is 50\r\n" + std::string(40, '-') + "\r\n\r\n"))
      << log;
  // The executable and the framework library, each with the project's version.
  const std::size_t executable = log.find(" " + kBinary + " ");
  EXPECT_NE(std::string::npos, executable) << log;
  // The path is padded to 40 columns, so the version follows after a run of blanks
  // whose length depends on where the build tree lies.
  const std::regex library("/lib/libapplication\\.so +[0-9]+\\.[0-9]+\\.[0-9]+ ");
  EXPECT_TRUE(std::regex_search(log, library)) << log;
  EXPECT_LT(started, executable);
  EXPECT_TRUE(contains(log, "EXECUTION ENVIROMENT:Thread MAIN will be used\r\n")) << log;
  EXPECT_TRUE(log.ends_with(" APPLICATION:Shutting down: the local console has ended\r\n"))
      << log;
}

TEST_F(KelvaraExecutableTest, SigintAndSigtermEndTheConsoleAsExitDoes) {
  if (!kSignalsReachTheConsole) GTEST_SKIP() << "signals wait for the console's read";
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    std::unique_ptr<Process> kelvara = startConsole();
    kelvara->kill(signal);
    EXPECT_EQ(std::optional<int>(0), kelvara->wait(kDeadline));
    EXPECT_TRUE(kelvara->error().ends_with("DC >Exiting\n")) << kelvara->error();
    const std::string log = support::readFile(config_.file("kelvara.log"));
    EXPECT_TRUE(log.ends_with(" APPLICATION:Shutting down: " + name + " received\r\n")) << log;
  }
}

TEST_F(KelvaraExecutableTest, ASecondSignalEndsAShutdownThatHangs) {
  if (!kSignalsReachTheConsole) GTEST_SKIP() << "signals wait for the console's read";
  // A command that never returns: the trial open of a new log file waits for a reader of
  // the named pipe, so the first signal cannot bring the console back to its loop.
  const std::string pipe = config_.file("pipe");
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  std::unique_ptr<Process> kelvara = startConsole();
  const std::string line = "LOG FILE:MODIFY FILE NAME=" + pipe;
  kelvara->write(line + "\n");
  ASSERT_TRUE(kelvara->waitForError("DC >" + line + "\n", kDeadline)) << kelvara->error();

  kelvara->kill(SIGTERM);
  // Two signals sent at once would merge into one: the first must have been taken.
  EXPECT_TRUE(support::waitUntil([&] { return !isPending(kelvara->pid(), SIGTERM); }));
  EXPECT_FALSE(kelvara->wait(std::chrono::milliseconds(200)));
  kelvara->kill(SIGTERM);
  EXPECT_EQ(std::optional<int>(128 + SIGTERM), kelvara->wait(kDeadline)) << kelvara->error();
}

TEST_F(KelvaraExecutableTest, BadStartsFailWithTheirMessage) {
  breakTheSlowThread();

  const std::string where = " in ApplicationService::serviceMain()\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string startOfOutput;
    std::string endOfOutput;
  };
  const Case cases[] = {
      {{config_.path()}, "ERROR: Component SLOW Parameter MAX SLEEP TIME value soon is invalid",
       where},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Process::Result result = runSwitch(c.arguments);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(0u, result.error.find(c.startOfOutput)) << result.error;
    EXPECT_TRUE(result.error.ends_with(c.endOfOutput)) << result.error;
    EXPECT_EQ(1, std::count(result.error.begin(), result.error.end(), '\n')) << result.error;
  }
}

TEST_F(KelvaraExecutableTest, TheCommandLineIsAnsweredOnItsStreamAndCreatesNothing) {
  support::TempDir empty;  // the current directory of every case
  support::TempDir other;
  const std::string missing = other.file("typo");
  const std::string hint = " (see kelvara --help)\n";
  const std::string unreadable =
      "cannot open configuration directory " + missing + ": No such file or directory" + hint;
  enum class Output { None, Usage, Version };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    Output output;
    std::string error;
  };
  const Case cases[] = {
      {{"--help"}, 0, Output::Usage, ""},
      {{"-h"}, 0, Output::Usage, ""},
      {{"--version"}, 0, Output::Version, ""},
      {{}, 1, Output::None,
       "no configuration in " + empty.path() + ": the file MAIN/LOG FILE is missing" + hint},
      {{missing}, 1, Output::None, unreadable},
      {{missing, "-INSTALL"}, 1, Output::None, unreadable},
      {{missing, "/autostartup"}, 1, Output::None, unreadable},
      {{"-nonsense", config_.path()}, 1, Output::None, "Invalid command line string -nonsense\n"},
      {{"--bogus"}, 1, Output::None, "Invalid command line string --bogus\n"},
      // Help and version are answered wherever they stand, and nothing else is done; the
      // first of them wins.
      {{"-INSTALL", "--help"}, 0, Output::Usage, ""},
      {{"-x", "--version", "-h"}, 0, Output::Version, ""},
      {{empty.path(), "-START", "-h"}, 0, Output::Usage, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    const Process::Result result = Process::run(
        kBinary, c.arguments, Process::Options{options().environment, empty.path()}, 120s);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.error, result.error);
    switch (c.output) {
      case Output::None:
        EXPECT_EQ("", result.output);
        break;
      case Output::Usage:
        EXPECT_EQ(0u, result.output.find("Usage: kelvara [CONFIGDIR] [SWITCH]\n")) << result.output;
        for (const char* variable :
             {"KELVARA_SERVICE_DIR", "KELVARA_FTP_CA_FILE", "KELVARA_SHUTDOWN_COMMAND"}) {
          EXPECT_TRUE(contains(result.output, variable)) << variable;
        }
        break;
      case Output::Version:
        EXPECT_TRUE(
            std::regex_match(result.output, std::regex("kelvara [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << result.output;
        break;
    }
    EXPECT_TRUE(isEmptyDirectory(empty.path()));
    EXPECT_TRUE(isEmptyDirectory(registry_.path()));
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

TEST_F(KelvaraExecutableTest, AServiceThatCannotStartTellsWhyWithinSeconds) {
  support::TempDir empty;
  breakTheSlowThread();
  struct Case {
    std::string directory;
    std::string reason;
  };
  const Case cases[] = {
      {empty.path(), "no configuration in " + empty.path() + ": the file MAIN/LOG FILE is missing"},
      // Reported running before its application initialises, which then fails.
      {config_.path(), "ERROR: Component SLOW Parameter MAX SLEEP TIME value soon is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    ASSERT_EQ(0, runSwitch({c.directory, "-INSTALL"}).status);
    const auto before = std::chrono::steady_clock::now();
    const Process::Result result = runSwitch({"-START"});
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(1, result.status);
    // The designed lines, then the reason.
    const std::string failed = "Service KELVARA has NOT been started.\nReason: ";
    const std::size_t end = result.error.find(failed);
    ASSERT_NE(std::string::npos, end) << result.error;
    EXPECT_EQ(end + failed.size(), result.error.find(c.reason, end)) << result.error;
    EXPECT_EQ(result.error.size(), result.error.find('\n', end + failed.size()) + 1)
        << result.error;
    std::string attempts = result.error.substr(0, end);
    const std::string attempt = "Attempting to start service KELVARA\n";
    while (attempts.starts_with(attempt)) attempts.erase(0, attempt.size());
    EXPECT_EQ("", attempts);
    EXPECT_LT(took, 10s);
    // The registry keeps the reason with the status.
    const Tessam::ServiceReport report =
        Tessam::ServiceRegistry(registry_.path()).queryReport("KELVARA");
    EXPECT_EQ(Tessam::kServiceStopped, report.status.currentState);
    EXPECT_EQ(0u, report.reason.find(c.reason)) << report.reason;
    EXPECT_EQ(0, runSwitch({"-DELETE"}).status);
  }
  EXPECT_TRUE(isEmptyDirectory(empty.path()));
}

TEST_F(KelvaraExecutableTest, StartWaitsForTheApplicationNotJustForARunningService) {
  // The log file is a named pipe: its first open waits for a reader, and once there is
  // one, start-up fails on it (a pipe has no position). Meanwhile the service has
  // reported running, since it does so before its application initialises.
  const std::string pipe = config_.file("log pipe");
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  std::string settings = support::readFile(config_.file("MAIN/LOG FILE"));
  const std::string name = "FILE NAME = " + config_.file("kelvara.log");
  settings.replace(settings.find(name), name.size(), "FILE NAME = " + pipe);
  support::writeFile(config_.file("MAIN/LOG FILE"), settings);
  ASSERT_EQ(0, runSwitch({config_.path(), "-INSTALL"}).status);

  Process start(kBinary, {"-START"}, options());
  start.closeInput();
  Tessam::ServiceRegistry store(registry_.path());
  EXPECT_TRUE(support::waitUntil(
      [&] { return store.queryStatus("KELVARA").currentState == Tessam::kServiceRunning; },
      kDeadline));
  EXPECT_FALSE(start.wait(1s)) << start.error();  // running, but not started

  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::optional<int> status = start.wait(kDeadline);
  ::close(reader);
  EXPECT_EQ(std::optional<int>(1), status);
  const std::size_t end = start.error().find("Service KELVARA has NOT been started.\nReason: ");
  ASSERT_NE(std::string::npos, end) << start.error();
  EXPECT_TRUE(contains(start.error().substr(end), pipe)) << start.error();
}

TEST_F(KelvaraExecutableTest, ServiceInstallsStartsRunsStopsAndIsDeleted) {
  Process::Result result = runSwitch({config_.path(), "-INSTALL"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("Service KELVARA has been installed with manual startup type.\nConfiguration path is " +
                config_.path() + "\n",
            result.error);

  result = runSwitch({"-START"});
  EXPECT_EQ(0, result.status) << result.error;
  EXPECT_TRUE(result.error.ends_with("Service KELVARA has been started.\n")) << result.error;
  Tessam::ServiceRegistry store(registry_.path());
  const int pid = store.processId("KELVARA");
  EXPECT_TRUE(processExists(pid));
  // The service's own log shows it started its workers and tasks.
  const std::string log = config_.file("kelvara.log");
  EXPECT_TRUE(support::waitUntil(
      [&] {
        return contains(support::readFile(log), "EXECUTION ENVIROMENT:Thread MAIN will be used");
      },
      kDeadline));

  result = runSwitch({"/stop"});
  EXPECT_EQ(0, result.status) << result.error;
  EXPECT_TRUE(result.error.ends_with("Service KELVARA has been stopped.\n")) << result.error;
  waitUntilGone(pid);
  EXPECT_FALSE(processExists(pid));

  result = runSwitch({"-DELETE"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("Service KELVARA has been deleted.\n", result.error);
  EXPECT_FALSE(store.isInstalled("KELVARA"));
}

}  // namespace
