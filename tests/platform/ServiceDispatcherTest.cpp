#include "platform/ServiceDispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Service.h"
#include "platform/ServiceRegistry.h"
#include "platform/ServiceStatus.h"
#include "support/TempDir.h"

namespace {

using Words = std::vector<std::string>;

int ownProcessId() { return std::stoi(std::filesystem::read_symlink("/proc/self").filename()); }

// The dispatcher runs in this test process, on a registry of its own. Stop requests
// by signal are exercised with a real service process in ServiceManagerTest.
class ServiceDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.createService(kName, "Dispatched service", Tessam::kServiceDemandStart, "/bin/true");
  }

  static void report(Tessam::Service& service, std::uint32_t state) {
    service.status().currentState = state;
    service.refreshStatus();
  }

  static constexpr const char* kName = "DISPATCHED";
  support::TempDir dir_;
  Tessam::ServiceRegistry registry_{dir_.path()};
  Tessam::Service service_{kName};
};

TEST_F(ServiceDispatcherTest, RunsTheServiceMainOnItsOwnThreadWithNameAndArguments) {
  std::thread::id mainThread;
  Words seen;
  Tessam::ServiceStatus whileRunning;
  int reportedProcess = 0;
  Tessam::ServiceDispatcher::run(
      service_,
      [&](std::uint32_t argc, char** argv) {
        mainThread = std::this_thread::get_id();
        seen.assign(argv, argv + argc);
        report(service_, Tessam::kServiceRunning);
        whileRunning = registry_.queryStatus(kName);
        reportedProcess = registry_.processId(kName);
        report(service_, Tessam::kServiceStopped);
      },
      {"one", "two words"}, registry_);
  EXPECT_NE(std::this_thread::get_id(), mainThread);
  EXPECT_EQ((Words{kName, "one", "two words"}), seen);
  EXPECT_EQ(Tessam::kServiceRunning, whileRunning.currentState);
  EXPECT_EQ(ownProcessId(), reportedProcess);
  EXPECT_EQ(Tessam::kServiceStopped, registry_.queryStatus(kName).currentState);
}

TEST_F(ServiceDispatcherTest, MainThatReturnsWithoutReportingStoppedIsReportedStopped) {
  Tessam::ServiceDispatcher::run(
      service_, [&](std::uint32_t, char**) { report(service_, Tessam::kServiceRunning); }, {},
      registry_);
  // This process still lives, so the stopped state is the one the dispatcher wrote.
  const Tessam::ServiceStatus status = registry_.queryStatus(kName);
  EXPECT_EQ(Tessam::kServiceStopped, status.currentState);
  EXPECT_EQ(0u, status.win32ExitCode);
}

TEST_F(ServiceDispatcherTest, MainThatThrowsStopsWithExitCodeOneAndTheErrorIsRethrown) {
  try {
    Tessam::ServiceDispatcher::run(
        service_,
        [&](std::uint32_t, char**) {
          report(service_, Tessam::kServiceRunning);
          throw std::runtime_error("cannot open the configuration");
        },
        {}, registry_);
    FAIL() << "the service main's exception was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("cannot open the configuration", error.what());
  }
  const Tessam::ServiceStatus status = registry_.queryStatus(kName);
  EXPECT_EQ(Tessam::kServiceStopped, status.currentState);
  EXPECT_EQ(1u, status.win32ExitCode);
}

TEST_F(ServiceDispatcherTest, RefusesAServiceTheRegistryDoesNotKnow) {
  Tessam::Service unknown("NOT_INSTALLED");
  bool called = false;
  try {
    Tessam::ServiceDispatcher::run(unknown, [&](std::uint32_t, char**) { called = true; }, {},
                                   registry_);
    FAIL() << "ran an unknown service";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("service NOT_INSTALLED is not installed", error.what());
  }
  EXPECT_FALSE(called);
}

TEST_F(ServiceDispatcherTest, HandlersRegisterOnlyForTheServiceBeingRunAndRunsDoNotNest) {
  EXPECT_THROW(Tessam::ServiceDispatcher::registerControlHandler(kName, [](std::uint32_t) {}),
               std::logic_error);
  Tessam::ServiceDispatcher::run(
      service_,
      [&](std::uint32_t, char**) {
        EXPECT_NO_THROW(
            Tessam::ServiceDispatcher::registerControlHandler(kName, [](std::uint32_t) {}));
        EXPECT_THROW(
            Tessam::ServiceDispatcher::registerControlHandler("OTHER", [](std::uint32_t) {}),
            std::logic_error);
        EXPECT_THROW(Tessam::ServiceDispatcher::run(service_, [](std::uint32_t, char**) {}, {},
                                                    registry_),
                     std::logic_error);
        report(service_, Tessam::kServiceStopped);
      },
      {}, registry_);
}

TEST_F(ServiceDispatcherTest, RefreshStatusOutsideTheDispatcherOnlyKeepsTheRecord) {
  report(service_, Tessam::kServiceRunning);
  EXPECT_EQ(Tessam::kServiceRunning, service_.status().currentState);
  EXPECT_FALSE(std::filesystem::exists(registry_.statusPath(kName)));
}

}  // namespace
