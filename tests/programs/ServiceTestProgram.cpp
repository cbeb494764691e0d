// A real service for the service manager's tests. Installed with the command line
//   service_test_program NAME MARKER [ARGUMENT ...]
// it runs the dispatcher as the service NAME, reports start pending and then running,
// writes MARKER (its arguments, one per line, then "running"), waits for the stop
// control, appends "stopped" to MARKER and reports itself stopped. With the argument
// "--early-thread" a thread that does not block the stop signals is started before the
// dispatcher, so that the stop request is delivered to that thread.

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Service.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceStatus.h"

namespace {

std::mutex stopLock;
std::condition_variable stopSignal;
bool stopRequested = false;  // guarded by stopLock

class TestService : public Tessam::Service {
 public:
  TestService(const std::string& name, std::vector<std::string> arguments)
      : Tessam::Service(name), arguments_(std::move(arguments)) {}

  void serviceMain() {
    Tessam::ServiceDispatcher::registerControlHandler(serviceName(), [](std::uint32_t code) {
      if (code != Tessam::kServiceControlStop) return;
      const std::lock_guard<std::mutex> guard(stopLock);
      stopRequested = true;
      stopSignal.notify_all();
    });
    status_.serviceType = Tessam::kServiceWin32OwnProcess;
    status_.currentState = Tessam::kServiceStartPending;
    status_.controlsAccepted = Tessam::kServiceAcceptStop;
    status_.waitHint = 1000000;
    refreshStatus();

    const std::string& marker = arguments_.front();
    {
      std::ofstream out(marker);
      for (std::size_t i = 1; i < arguments_.size(); ++i) out << arguments_[i] << "\n";
      out << "running\n";
    }
    status_.currentState = Tessam::kServiceRunning;
    status_.waitHint = 0;
    refreshStatus();

    std::unique_lock<std::mutex> guard(stopLock);
    stopSignal.wait(guard, [] { return stopRequested; });
    guard.unlock();

    std::ofstream(marker, std::ios::app) << "stopped\n";
    status_.currentState = Tessam::kServiceStopped;
    status_.win32ExitCode = 0;
    refreshStatus();
  }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: service_test_program NAME MARKER [ARGUMENT ...]\n";
    return 2;
  }
  TestService service(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  std::thread early;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) != "--early-thread") continue;
    early = std::thread([] {
      std::unique_lock<std::mutex> guard(stopLock);
      stopSignal.wait(guard, [] { return stopRequested; });
    });
  }
  try {
    Tessam::ServiceDispatcher::run(service, [&](std::uint32_t, char**) { service.serviceMain(); });
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    std::_Exit(1);  // the early thread may still wait
  }
  if (early.joinable()) early.join();
  return 0;
}
