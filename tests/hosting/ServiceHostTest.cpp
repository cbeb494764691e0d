/*
 * Drives ApplicationService through serviceMain() with command lines as a user would type them,
 * and checks what it writes to standard error, its exit code and what it leaves in the service
 * registry. The run() helper builds a new host for each call, so an installation reaches the next
 * call only through the registry directory on disk, which the tests also read directly. Console,
 * install, delete and refusal cases stay in this process, while -START launches the installed
 * program as a process of its own. Service mode is also run here on a second thread, which ends
 * once the stop control arrives.
 */
#include "hosting/ApplicationService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/ServiceHandle.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceRegistry.h"
#include "platform/ServiceStatus.h"
#include "support/DemoConfiguration.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using Application::ApplicationService;
using Application::Configuration;
using Application::DCApplicationFactory;
using namespace std::chrono_literals;

const char* const kName = "KELVARA";
const char* const kDisplayName = "Kelvara network administration service";
// The two literals are joined at compile time, so the macro must expand to a string literal. The
// result serves as argv[0] and is expected again at the front of each installed command line.
const std::string kBinary = KELVARA_BINARY_DIR "/bin/kelvara";

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction is unsigned and would wrap around for a text
  // shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The text of `count` equal lines.
std::string repeated(const std::string& line, int count) {
  // Used with countLines() where the number of polls depends on timing: the expected text is built
  // from the count found, so a stray line or a wrong order still fails the comparison. A count of
  // 0 gives an empty text.
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// Counts the occurrences of the line in the text.
int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream lines(text);
  // Compares whole lines without their line feed, so a line that merely contains the text does not
  // count.
  for (std::string l; std::getline(lines, l);) count += l == line ? 1 : 0;
  return count;
}

// Every host of these tests runs in this process: the standard streams are swapped for
// strings, the registry lies in a fresh directory, and the configuration store's root,
// the current directory and the environment are put back afterwards.
class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read and copied into a string before setenv() below, which may invalidate the pointer
    // getenv() returned. The flag keeps a variable that was unset apart from one that was set but
    // empty.
    const char* previous = std::getenv(Tessam::ServiceBackend::kDirectoryVariable);
    hadRegistryVariable_ = previous != nullptr;
    if (previous != nullptr) previousRegistry_ = previous;
    ::setenv(Tessam::ServiceBackend::kDirectoryVariable, registry_.path().c_str(), 1);
    // The path is static state of Configuration and the current directory belongs to the process,
    // so both would carry over into later tests if they were not saved here.
    previousConfigPath_ = Configuration::configPath();
    previousDirectory_ = std::filesystem::current_path();
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, config_.path());
    // rdbuf() returns the buffer that was in use; TearDown() needs it to give the stream back.
    oldError_ = std::cerr.rdbuf(error_.rdbuf());
    oldInput_ = std::cin.rdbuf(input_.rdbuf());
  }

  void TearDown() override {
    // The streams get their own buffers back before error_ and input_ are destroyed; otherwise
    // std::cerr and std::cin would point at dead objects after the test.
    std::cerr.rdbuf(oldError_);
    std::cin.rdbuf(oldInput_);
    // Has to happen while the registry directory still exists, since that is where the process id
    // of the service is looked up.
    stopRunningService();
    std::filesystem::current_path(previousDirectory_);
    Configuration::setConfigPath(previousConfigPath_);
    if (hadRegistryVariable_) {
      ::setenv(Tessam::ServiceBackend::kDirectoryVariable, previousRegistry_.c_str(), 1);
    } else {
      ::unsetenv(Tessam::ServiceBackend::kDirectoryVariable);
    }
  }

  // Runs one host over the arguments (argv[0] is the real executable unless given);
  // answers what it wrote to standard error.
  std::string run(std::vector<std::string> arguments, const std::string& input = "",
                  int* exitCode = nullptr, std::chrono::milliseconds pollInterval = 20ms) {
    // The insertion may move the strings, so the pointers are collected after it. The vector is
    // passed by value, which gives serviceMain() writable text that outlives the call.
    arguments.insert(arguments.begin(), kBinary);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    // Ends the array with a null pointer as main() gets it; the count passed below leaves it out.
    argv.push_back(nullptr);
    // Replaces the text inside the same buffer object, so std::cin stays attached to it.
    input_.str(input);
    input_.clear();
    error_.str("");
    {
      // The inner block ends the host before the error text is read, so output from its destructor
      // would be seen too. The exit code has to be fetched before that.
      ApplicationService host(factory_, kName, kDisplayName);
      host.setPollIntervalForTesting(pollInterval);
      host.serviceMain(static_cast<int>(arguments.size()), argv.data());
      if (exitCode != nullptr) *exitCode = host.exitCode();
    }
    return error_.str();
  }

  // Opens the fixture's directory anew on each call, so the tests look at the same records as the
  // hosts without sharing an object with them.
  Tessam::ServiceRegistry registry() const { return Tessam::ServiceRegistry(registry_.path()); }

  // A service left running by a failed test is stopped, so no process outlives it.
  void stopRunningService() {
    Tessam::ServiceRegistry store = registry();
    // A process id of 0 means that no process runs for the service, so there is nothing to stop.
    if (!store.isInstalled(kName) || store.processId(kName) == 0) return;
    try {
      // A failure to stop must not throw out of TearDown(), which still has the directory, path
      // and environment to restore. The wait below runs either way.
      store.stopService(kName);
    } catch (const std::exception&) {
    }
    support::waitUntil([&] { return store.processId(kName) == 0; });
  }

  DCApplicationFactory factory_;
  support::TempDir registry_;
  support::TempDir config_;
  std::istringstream input_;
  std::ostringstream error_;
  std::streambuf* oldError_ = nullptr;
  std::streambuf* oldInput_ = nullptr;
  std::string previousConfigPath_;
  std::filesystem::path previousDirectory_;
  std::string previousRegistry_;
  bool hadRegistryVariable_ = false;
};

TEST_F(ServiceHostTest, ConsoleModeAnswersLinesFromTheGivenConfiguration) {
  // Starts at -1 so that the check for 0 can not pass on a value the host never set.
  int exitCode = -1;
  const std::string output =
      run({config_.path()}, "NAME\nTHREAD MANAGER:COMPONENTS\n  exit \n", &exitCode);
  EXPECT_EQ(0, exitCode);
  // A position of 0 means the output begins with this text; the component list after it is
  // searched for its entries and not compared as a whole.
  EXPECT_EQ(0u, output.find("DC >NAME\nAPPLICATION\nDC >THREAD MANAGER:COMPONENTS\n")) << output;
  EXPECT_NE(std::string::npos, output.find("MAIN#DCThread")) << output;
  EXPECT_NE(std::string::npos, output.find("SLOW#DCThread")) << output;
  EXPECT_TRUE(endsWith(output, "DC >exit\nExiting\n")) << output;
}

TEST_F(ServiceHostTest, WithoutArgumentsTheCurrentDirectoryIsTheConfiguration) {
  std::filesystem::current_path(config_.path());
  // Overwrites a path that an earlier host in this process may have left behind, so that finding
  // SLOW below depends on the current directory.
  Configuration::setConfigPath("");
  int exitCode = -1;
  const std::string output = run({}, "THREAD MANAGER:COMPONENTS\n", &exitCode);
  EXPECT_EQ(0, exitCode);
  EXPECT_NE(std::string::npos, output.find("SLOW#DCThread")) << output;
  // The end of the input ends the console like EXIT.
  EXPECT_NE(std::string::npos, output.find("DC >Exiting\n")) << output;
}

TEST_F(ServiceHostTest, RefusedArgumentsAndMissingDirectoriesFailWithTheirMessage) {
  const std::string missing = config_.file("no such directory");
  support::TempDir empty;
  // Shared by the rows for console, -INSTALL and -AUTOSTARTUP: the same missing directory must
  // give the same message in all three.
  const std::string unreadable =
      "cannot open configuration directory " + missing + ": No such file or directory\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case cases[] = {
      {{"-x"}, "Invalid command line string -x\n"},
      // As typed, not upper-cased; what follows is not looked at.
      {{"-Bogus", "-INSTALL"}, "Invalid command line string -Bogus\n"},
      {{"--install"}, "Invalid command line string --install\n"},
      {{missing}, unreadable},
      {{config_.file("MAIN/LOG FILE")},
       "cannot open configuration directory " + config_.file("MAIN/LOG FILE") +
           ": Not a directory\n"},
      // A directory without the settings that start-up reads first gets none of its files.
      {{empty.path()},
       "no configuration in " + empty.path() + ": the file MAIN/LOG FILE is missing\n"},
      // A service is not installed on a directory it could never read.
      {{missing, "-INSTALL"}, unreadable},
      {{missing, "-AUTOSTARTUP"}, unreadable},
      {{"-DELETE"}, "service KELVARA is not installed in ApplicationService::serviceMain()\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    int exitCode = -1;
    // The input holds a command on purpose: a host that went on to the console after its message
    // would echo and answer it, and the exact comparison would fail.
    EXPECT_EQ(c.output, run(c.arguments, "NAME\n", &exitCode));
    EXPECT_EQ(1, exitCode);
  }
  // A mistyped directory is not created as a new, empty configuration.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The refusal must not leave files behind either, such as a log or default settings.
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  // Covers the rows that carry an install switch, including the one where -INSTALL follows a
  // refused argument.
  EXPECT_FALSE(registry().isInstalled(kName));
}

TEST_F(ServiceHostTest, InstallWritesTheCommandLineAndItsMessage) {
  // The blank is what makes the path need quotes; without them the stored command line would split
  // it into two arguments.
  const std::string spaced = config_.path() + "/with blank";
  std::filesystem::create_directory(spaced);
  const std::string current = std::filesystem::current_path().string();
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t startType;
    std::string commandLine;
    std::string output;
  };
  // The rows mix "-" and "/" as well as upper and lower case, since the switches are accepted in
  // each of these forms.
  const Case cases[] = {
      {{config_.path(), "/InStAlL"}, Tessam::kServiceDemandStart,
       kBinary + " " + config_.path() + " -service",
       "Service KELVARA has been installed with manual startup type.\nConfiguration path is " +
           config_.path() + "\n"},
      // A path behind the switch is not looked at: the current directory is used.
      {{"-install", config_.path()}, Tessam::kServiceDemandStart,
       kBinary + " " + current + " -service",
       "Service KELVARA has been installed with manual startup type.\nConfiguration path is " +
           current + "\n"},
      // Several words: quoted in the command line; the manual message shows the quotes,
      // the automatic one does not.
      {{spaced, "-INSTALL"}, Tessam::kServiceDemandStart,
       kBinary + " \"" + spaced + "\" -service",
       "Service KELVARA has been installed with manual startup type.\nConfiguration path is \"" +
           spaced + "\"\n"},
      {{spaced, "/autostartup"}, Tessam::kServiceAutoStart,
       kBinary + " \"" + spaced + "\" -service",
       "Service KELVARA has been installed with automatic startup type.\nConfiguration path is " +
           spaced + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    int exitCode = -1;
    EXPECT_EQ(c.output, run(c.arguments, "", &exitCode));
    EXPECT_EQ(0, exitCode);
    Tessam::ServiceRegistry store = registry();
    // The stored line ends in -service whatever switch installed it, so that the program enters
    // service mode when it is started from the registry.
    EXPECT_EQ(c.commandLine, store.commandLine(kName));
    EXPECT_EQ(c.startType, store.startType(kName));
    EXPECT_EQ(kDisplayName, store.displayName(kName));
    // Checks the other spelling of -DELETE and also clears the name for the next row, which would
    // otherwise be refused as installed already.
    EXPECT_EQ("Service KELVARA has been deleted.\n", run({"-Uninstall"}, "", &exitCode));
    EXPECT_EQ(0, exitCode);
    EXPECT_FALSE(store.isInstalled(kName));
  }
}

TEST_F(ServiceHostTest, InstallingTwiceIsReportedAsFailure) {
  run({config_.path(), "-INSTALL"});
  int exitCode = -1;
  EXPECT_EQ("service KELVARA is installed already in ApplicationService::serviceMain()\n",
            run({config_.path(), "-INSTALL"}, "", &exitCode));
  EXPECT_EQ(1, exitCode);
}

TEST_F(ServiceHostTest, StartAndStopRunTheInstalledServiceProgram) {
  run({config_.path(), "-INSTALL"});
  int exitCode = -1;
  // Polling gives up after twenty tries, as a later test shows, so 100 ms allows the real program
  // about two seconds to start; the default of 20 ms would allow 0.4.
  std::string output = run({"-START"}, "", &exitCode, 100ms);
  EXPECT_EQ(0, exitCode) << output;
  const std::string attempting = "Attempting to start service KELVARA";
  EXPECT_EQ(repeated(attempting, countLines(output, attempting)) +
                "Service KELVARA has been started.\n",
            output);
  Tessam::ServiceRegistry store = registry();
  // Read from the registry and not from the host, which is gone by now: the service has to go on
  // running after the -START command has ended.
  EXPECT_EQ(Tessam::kServiceRunning, store.queryStatus(kName).currentState);
  const int pid = store.processId(kName);
  EXPECT_NE(0, pid);

  output = run({"-STOP"}, "", &exitCode, 100ms);
  EXPECT_EQ(0, exitCode) << output;
  const std::string stopping = "Attempting to stop service KELVARA";
  EXPECT_EQ(repeated(stopping, countLines(output, stopping)) +
                "Service KELVARA has been stopped.\n",
            output);
  const Tessam::ServiceStatus status = store.queryStatus(kName);
  EXPECT_EQ(Tessam::kServiceStopped, status.currentState);
  // Zero marks an orderly stop; the start-up failure test below expects 1 here.
  EXPECT_EQ(0u, status.win32ExitCode);
  EXPECT_EQ("Service KELVARA has been deleted.\n", run({"-DELETE"}));
}

TEST_F(ServiceHostTest, AServiceThatNeverRunsIsReportedAfterTwentyPolls) {
  // A program that never reports anything: the service stays start pending while it runs.
  registry().createService(kName, kDisplayName, Tessam::kServiceDemandStart, "/bin/sleep 60");
  int exitCode = -1;
  // Twenty polls of 10 ms take about 0.2 seconds, far less than the 60 the program sleeps, so the
  // host gives up while the process is still alive. TearDown() then looks for it and asks it to
  // stop.
  const std::string output = run({"-START"}, "", &exitCode, 10ms);
  EXPECT_EQ(repeated("Attempting to start service KELVARA", 20) +
                "Service KELVARA has NOT been started.\n",
            output);
  EXPECT_EQ(1, exitCode);
}

TEST_F(ServiceHostTest, ServiceModeRunsUntilTheStopControlAndAllowsOneServicePerProcess) {
  // Installed first so that the registry has an entry under this name, which the reports are read
  // from below.
  run({config_.path(), "-INSTALL"});
  // Local strings supply writable text for argv. The other thread uses them by reference, so they
  // must live until join().
  std::string serviceArgument = "-SERVICE";
  std::string path = config_.path();
  std::string program = kBinary;
  char* argv[] = {program.data(), path.data(), serviceArgument.data(), nullptr};
  ApplicationService service(factory_, kName, kDisplayName);
  // serviceMain() does not return until the service stops, so it gets a thread of its own. The
  // wait below uses EXPECT and not ASSERT: leaving the test early would destroy a thread that is
  // not joined, which ends the whole process.
  std::thread dispatcher([&] { service.serviceMain(3, argv); });

  Tessam::ServiceRegistry store = registry();
  // Running and ready: the application has initialised.
  EXPECT_TRUE(support::waitUntil([&] {
    const Tessam::ServiceReport report = store.queryReport(kName);
    return report.status.currentState == Tessam::kServiceRunning && report.ready;
  }));
  service.serviceCtrlHandler(2);  // not the stop control: ignored
  service.serviceCtrlHandler(Tessam::kServiceControlStop);
  // After the join the other thread no longer touches the service, so its exit code can be read
  // without a race and the final report is in place.
  dispatcher.join();
  EXPECT_EQ(0, service.exitCode());
  const Tessam::ServiceReport report = store.queryReport(kName);
  EXPECT_EQ(Tessam::kServiceStopped, report.status.currentState);
  EXPECT_EQ(0u, report.status.win32ExitCode);
  EXPECT_EQ("", report.reason);
  const std::string log = support::readFile(config_.file("kelvara.log"));
  EXPECT_NE(std::string::npos,
            log.find(" APPLICATION:Shutting down: the stop control of the service manager\r\n"))
      << log;

  // The first service has stopped, but its object still exists, and a second one in the same
  // process is refused all the same.
  int exitCode = -1;
  EXPECT_EQ("Multiple instances of Service are not allowed ! in "
            "ApplicationService::serviceMain()\n",
            run({config_.path(), "/service"}, "", &exitCode));
  EXPECT_EQ(1, exitCode);
}

TEST_F(ServiceHostTest, ServiceStartUpFailureReportsStoppedWithExitCodesOneAndItsReason) {
  // Installed with the good directory, because -INSTALL would refuse the missing one; the bad path
  // is given only to the -SERVICE run.
  run({config_.path(), "-INSTALL"});
  int exitCode = -1;
  const std::string reason = "cannot open configuration directory " + config_.file("missing") +
                             ": No such file or directory";
  // On the standard error stream, which systemd keeps in the journal.
  EXPECT_EQ(reason + "\n", run({config_.file("missing"), "-SERVICE"}, "", &exitCode));
  EXPECT_EQ(1, exitCode);
  const Tessam::ServiceReport report = registry().queryReport(kName);
  EXPECT_EQ(Tessam::kServiceStopped, report.status.currentState);
  // The failure shows in both codes, so a reader of either one can tell it from an orderly stop,
  // which leaves win32ExitCode at 0.
  EXPECT_EQ(1u, report.status.win32ExitCode);
  EXPECT_EQ(1u, report.status.serviceSpecificExitCode);
  EXPECT_FALSE(report.ready);
  // The registry keeps the same text as standard error but without the line feed.
  EXPECT_EQ(reason, report.reason);
}

}  // namespace
