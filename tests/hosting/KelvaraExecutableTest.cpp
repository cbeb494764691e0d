// End-to-end: the real kelvara executable on a copy of the demo configuration, driven
// through its standard input in the console and through its switches as a service.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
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

using namespace std::chrono_literals;
using support::Process;

const std::string kBinary = KELVARA_BINARY_DIR "/bin/kelvara";
// Generous: sanitizer builds on a loaded machine start slowly. Nothing waits this long
// unless something is wrong.
constexpr auto kDeadline = 30s;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
}

TEST_F(KelvaraExecutableTest, BadStartsFailWithTheirMessage) {
  std::string lines = support::readFile(config_.file("THREADS/SLOW"));
  const std::string good = "MAX SLEEP TIME = 1000000";
  lines.replace(lines.find(good), good.size(), "MAX SLEEP TIME = soon");
  support::writeFile(config_.file("THREADS/SLOW"), lines);
  support::TempDir other;
  const std::string missing = other.file("typo");

  const std::string where = " in ApplicationService::serviceMain()\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string startOfOutput;
    std::string endOfOutput;
  };
  const Case cases[] = {
      {{missing}, "cannot open configuration directory " + missing + ": No such file or directory",
       where},
      {{config_.path()}, "ERROR: Component SLOW Parameter MAX SLEEP TIME value soon is invalid",
       where},
      {{"-nonsense", config_.path()}, "Invalid command line string -nonsense", "-nonsense\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Process::Result result = runSwitch(c.arguments);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(0u, result.error.find(c.startOfOutput)) << result.error;
    EXPECT_TRUE(result.error.ends_with(c.endOfOutput)) << result.error;
    EXPECT_EQ(1, std::count(result.error.begin(), result.error.end(), '\n')) << result.error;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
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
