#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ServiceBackend.h"
#include "platform/ServiceCommandLine.h"
#include "platform/ServiceHandle.h"
#include "platform/ServiceStatus.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using support::errorOf;
using support::readFile;
using support::waitUntil;

constexpr const char* kName = "KELVARA_TEST";

// Fields of /proc/<pid>/stat after the command: [0] state, [1] parent id.
std::vector<std::string> processFields(int pid) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Gone, or ended and only waiting for a parent that never reaps it.
bool processGone(int pid) {
  const std::vector<std::string> fields = processFields(pid);
  return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

int ownProcessId() { return std::stoi(std::filesystem::read_symlink("/proc/self").filename()); }

// Children of this process that have ended and were never reaped.
int zombieChildren() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = processFields(std::stoi(name));
    if (fields.size() > 1 && fields[0] == "Z" && std::stoi(fields[1]) == ownProcessId()) ++zombies;
  }
  return zombies;
}

// Every test works on a registry in a fresh directory, chosen the way an operator
// would: through KELVARA_SERVICE_DIR.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(Tessam::ServiceBackend::kDirectoryVariable, services_.c_str(), 1);
  }

  void TearDown() override {
    // A test that failed half-way must not leave its service running.
    try {
      Tessam::ServiceManager manager;
      Tessam::ServiceHandle service = manager.openService(kName);
      const int pid = service.processId();
      if (pid != 0) {
        service.stop();
        waitUntil([pid] { return processGone(pid); });
      }
    } catch (const std::exception&) {
    }
    ::unsetenv(Tessam::ServiceBackend::kDirectoryVariable);
  }

  std::string commandLine(const std::string& marker) const {
    return Tessam::quoteServiceArgument(program_) + " " + kName + " " +
           Tessam::quoteServiceArgument(marker) + " \"recorded argument\"";
  }

  support::TempDir dir_;
  const std::string services_ = dir_.file("services");
  const std::string program_ = KELVARA_BINARY_DIR "/bin/service_test_program";
};

TEST_F(ServiceManagerTest, CreateStartStopDeleteWithARealServiceProcess) {
  ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
  std::filesystem::create_directory(dir_.file("with blank"));
  const std::string marker = dir_.file("with blank") + "/marker";
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle created = manager.createService(
      kName, "Kelvara test service", Tessam::kServiceDemandStart, commandLine(marker));
  EXPECT_TRUE(std::filesystem::exists(services_ + "/KELVARA_TEST.service"));
  EXPECT_EQ(Tessam::kServiceStopped, created.queryStatus().currentState);

  Tessam::ServiceHandle service = manager.openService(kName);
  service.start({"start argument"});
  ASSERT_TRUE(waitUntil([&] {
    return service.queryStatus().currentState == Tessam::kServiceRunning;
  }));
  EXPECT_EQ(Tessam::kServiceAcceptStop, service.queryStatus().controlsAccepted);
  const int pid = service.processId();
  ASSERT_GT(pid, 0);
  // The start arguments follow the recorded ones.
  EXPECT_EQ("recorded argument\nstart argument\nrunning\n", readFile(marker));
  // Detached: not a child of this process, which keeps no zombie from the launch.
  EXPECT_NE(std::to_string(ownProcessId()), processFields(pid).at(1));
  EXPECT_EQ(0, zombieChildren());

  EXPECT_EQ("service KELVARA_TEST is already running", errorOf([&] { service.start(); }));
  EXPECT_EQ("cannot delete service KELVARA_TEST: it is running",
            errorOf([&] { service.deleteService(); }));

  service.stop();
  ASSERT_TRUE(waitUntil([&] {
    return service.queryStatus().currentState == Tessam::kServiceStopped;
  }));
  EXPECT_EQ(0u, service.queryStatus().win32ExitCode);
  EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }));
  EXPECT_EQ("recorded argument\nstart argument\nrunning\nstopped\n", readFile(marker));
  EXPECT_EQ(0, service.processId());
  EXPECT_EQ("service KELVARA_TEST is not running", errorOf([&] { service.stop(); }));

  service.deleteService();
  EXPECT_FALSE(std::filesystem::exists(services_ + "/KELVARA_TEST.service"));
  EXPECT_FALSE(std::filesystem::exists(services_ + "/KELVARA_TEST.status"));
  EXPECT_EQ("service KELVARA_TEST is not installed",
            errorOf([&] { manager.openService(kName); }));
}

// A thread that was there before the dispatcher and does not block SIGTERM receives the
// stop request; it must still reach the control handler rather than end the process.
TEST_F(ServiceManagerTest, StopDeliveredToAThreadOlderThanTheDispatcherStillStops) {
  const std::string marker = dir_.file("marker");
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.createService(
      kName, "Kelvara test service", Tessam::kServiceDemandStart, commandLine(marker));
  service.start({"--early-thread"});
  ASSERT_TRUE(waitUntil([&] {
    return service.queryStatus().currentState == Tessam::kServiceRunning;
  }));
  service.stop();
  ASSERT_TRUE(waitUntil([&] {
    return service.queryStatus().currentState == Tessam::kServiceStopped;
  }));
  // Stopped by its own report (a killed process would read 1067).
  EXPECT_EQ(0u, service.queryStatus().win32ExitCode);
  EXPECT_EQ("recorded argument\n--early-thread\nrunning\nstopped\n", readFile(marker));
}

TEST_F(ServiceManagerTest, UnknownAndDuplicateServicesAreRefused) {
  Tessam::ServiceManager manager;
  manager.createService(kName, "first", Tessam::kServiceAutoStart, "/bin/true");
  EXPECT_EQ("service KELVARA_TEST is installed already", errorOf([&] {
              manager.createService(kName, "second", Tessam::kServiceDemandStart, "/bin/false");
            }));
  // The first definition is kept.
  EXPECT_NE(std::string::npos, readFile(services_ + "/KELVARA_TEST.service").find("first"));

  Tessam::ServiceHandle service = manager.openService(kName);
  service.deleteService();  // the handle now names a service that is gone
  const std::string unknown = "service KELVARA_TEST is not installed";
  EXPECT_EQ(unknown, errorOf([&] { manager.openService(kName); }));
  EXPECT_EQ(unknown, errorOf([&] { service.start(); }));
  EXPECT_EQ(unknown, errorOf([&] { service.stop(); }));
  EXPECT_EQ(unknown, errorOf([&] { service.queryStatus(); }));
  EXPECT_EQ(unknown, errorOf([&] { service.deleteService(); }));
}

TEST_F(ServiceManagerTest, BadDefinitionsAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t startType;
    const char* commandLine;
  };
  const Case cases[] = {
      {"../ESCAPE", Tessam::kServiceDemandStart, "/bin/true"},  // a name becomes a file name
      {"", Tessam::kServiceDemandStart, "/bin/true"},
      {kName, 4, "/bin/true"},                                    // disabled is no start type
      {kName, Tessam::kServiceDemandStart, "bin/true -service"},  // relative program
      {kName, Tessam::kServiceDemandStart, ""},
      {kName, Tessam::kServiceDemandStart, "\"/bin/true"},        // unbalanced quote
      {kName, Tessam::kServiceDemandStart, "/bin/true\n/bin/false"},
  };
  Tessam::ServiceManager manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.commandLine);
    EXPECT_THROW(manager.createService(c.name, "display", c.startType, c.commandLine),
                 std::invalid_argument);
  }
  EXPECT_FALSE(std::filesystem::exists(services_ + "/KELVARA_TEST.service"));
}

TEST_F(ServiceManagerTest, ProgramThatCannotBeRunFailsTheStartAndReadsAsStopped) {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.createService(
      kName, "missing program", Tessam::kServiceDemandStart, "/nonexistent/kelvara -service");
  EXPECT_EQ(
      "cannot start service KELVARA_TEST: cannot run /nonexistent/kelvara: No such file or "
      "directory",
      errorOf([&] { service.start(); }));
  EXPECT_TRUE(waitUntil([&] {
    return service.queryStatus().currentState == Tessam::kServiceStopped;
  }));
  EXPECT_EQ(0, zombieChildren());
}

// The status names a process by id and start time: an id that now belongs to another
// process (here this very test) reads as stopped and is never sent the stop signal.
TEST_F(ServiceManagerTest, StatusOfAProcessThatIsGoneReadsAsStopped) {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service =
      manager.createService(kName, "gone", Tessam::kServiceDemandStart, "/bin/true");
  support::writeFile(services_ + "/KELVARA_TEST.status",
                     "STATE = 4\nPROCESS ID = " + std::to_string(ownProcessId()) +
                         "\nPROCESS START = 1\n"
                         "SERVICE TYPE = 16\nCONTROLS ACCEPTED = 1\nWIN32 EXIT CODE = 0\n"
                         "SERVICE EXIT CODE = 0\nCHECK POINT = 0\nWAIT HINT = 0\n");
  const Tessam::ServiceStatus status = service.queryStatus();
  EXPECT_EQ(Tessam::kServiceStopped, status.currentState);
  EXPECT_EQ(1067u, status.win32ExitCode);  // it ended without saying so
  EXPECT_EQ(0, service.processId());
  EXPECT_EQ("service KELVARA_TEST is not running", errorOf([&] { service.stop(); }));
  service.deleteService();
}

}  // namespace
