#include "hosting/ApplicationService.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "components/ComponentTree.h"
#include "components/DCComponent.h"
#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/ServiceCommandLine.h"
#include "platform/ServiceConsoleSignals.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceHandle.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceStatus.h"
#include "platform/Strings.h"
#include "threads/ThreadManager.h"

namespace Application {

namespace {

// The host handed to the dispatcher; the two entries below reach it through this. Set
// once, before the dispatcher starts; cleared when that host is destroyed.
std::atomic<ApplicationService*> runningService{nullptr};

const char* const kWhere = " in ApplicationService::serviceMain()";

// The application file that start-up reads first (the log file's settings): a directory
// without it holds no configuration.
const char* const kFirstSettings = "MAIN/LOG FILE";

// A line end of the host: line feed and flush.
void writeLine(const std::string& text) { std::cerr << text << '\n' << std::flush; }

// The control handler entry: runs on the dispatcher's thread.
void controlHandlerEntry(std::uint32_t controlCode) {
  ApplicationService* service = runningService.load();
  if (service != nullptr) service->serviceCtrlHandler(controlCode);
}

// The service main entry: runs on the thread the dispatcher starts for the service.
void serviceMainEntry(std::uint32_t argumentCount, char** arguments) {
  ApplicationService* service = runningService.load();
  Tessam::ServiceDispatcher::registerControlHandler(service->serviceName(), &controlHandlerEntry);
  service->serviceStart(argumentCount, arguments);
}

// The line in the log that says why the application goes: "APPLICATION:Shutting down: "
// and the cause, with the application's name in front like every component's line.
void logShutdown(DCApplication& application, const std::string& cause) {
  application.logError(ApplicationService::kShutdownLevel,
                       application.name() + ":Shutting down: " + cause);
}

// What an ended service gave as its reason, or what its status tells.
std::string reasonOf(const Tessam::ServiceReport& report) {
  if (!report.reason.empty()) return report.reason;
  return "the service ended without giving a reason (exit code " +
         std::to_string(report.status.win32ExitCode) + ")";
}

// True when the upper-cased argument is the switch in its "-" or its "/" form.
bool isSwitch(const std::string& upper, const char* name) {
  return upper.size() > 1 && (upper[0] == '-' || upper[0] == '/') &&
         upper.compare(1, upper.npos, name) == 0;
}

}  // namespace

ApplicationService::ApplicationService(DCApplicationFactory& factory, const char* serviceName,
                                       const char* displayName)
    : Tessam::Service(serviceName),
      displayName_(displayName),
      factory_(factory),
      configurationPath_(Tessam::absolutePath(".")) {}

ApplicationService::~ApplicationService() {
  // The application first: its workers may still read the configuration store.
  destroyApplication(application_);
  destroyApplication(serviceApplication_);
  ApplicationService* self = this;
  runningService.compare_exchange_strong(self, nullptr);
  Configuration::destroy();
}

void ApplicationService::serviceMain(int argumentCount, char** arguments) {
  exitCode_ = 1;  // until the chosen action has completed
  try {
    for (int i = 1; i < argumentCount; ++i) {
      const std::string argument = arguments[i] != nullptr ? arguments[i] : "";
      const std::string upper = Tessam::toUpper(argument);
      if (isSwitch(upper, "SERVICE")) {
        runAsService();
        return;
      }
      if (isSwitch(upper, "AUTOSTARTUP") || isSwitch(upper, "INSTALL")) {
        install(arguments[0] != nullptr ? arguments[0] : "", isSwitch(upper, "AUTOSTARTUP"));
        return;
      }
      if (isSwitch(upper, "DELETE") || isSwitch(upper, "UNINSTALL")) {
        uninstall();
        return;
      }
      if (isSwitch(upper, "START")) {
        start();
        return;
      }
      if (isSwitch(upper, "STOP")) {
        stop();
        return;
      }
      // On this system an absolute path begins with "/": only "-" marks a switch.
      if (!argument.empty() && argument[0] == '-') {
        writeLine("Invalid command line string " + argument);
        return;
      }
      configurationPath_ = Tessam::absolutePath(argument);
      Configuration::setConfigPath(configurationPath_);
    }
    runInConsole();
  } catch (const std::exception& e) {
    exitCode_ = 1;
    writeLine(e.what() + std::string(kWhere));
  } catch (...) {
    exitCode_ = 1;
    writeLine("Unknown exception" + std::string(kWhere));
  }
}

void ApplicationService::runInConsole() {
  const std::string problem = configurationProblem(true);
  if (!problem.empty()) {
    refuse(problem);
    return;
  }
  // Taken before the application exists: a request during its start-up waits, and then
  // ends the console before its first prompt.
  consoleSignals_.reset();
  consoleSignals_ = std::make_unique<Tessam::ServiceConsoleSignals>();
  bool initialized = false;
  std::string failure;
  // The workers start inside: they keep the requests blocked, so that every request
  // reaches the console's thread.
  Tessam::ServiceConsoleSignals::runWithRequestsBlocked([&] {
    application_.reset(factory_.createApplication());
    if (!application_) throw std::runtime_error("the factory created no application");
    try {
      application_->initialize();
      initialized = true;
    } catch (const std::exception& e) {
      application_->initializationFailed(e.what());
      failure = e.what();
    }
  });
  if (!initialized) {
    writeLine(failure + kWhere);
    return;
  }
  application_->postInitializationSemaphore();
  application_->commandPrompt();
  const std::string signal = Tessam::ServiceConsoleSignals::stopSignal();
  logShutdown(*application_, signal.empty() ? "the local console has ended" : signal + " received");
  exitCode_ = 0;
}

void ApplicationService::runAsService() {
  ApplicationService* none = nullptr;
  if (!runningService.compare_exchange_strong(none, this)) {
    throw std::runtime_error("Multiple instances of Service are not allowed !");
  }
  Tessam::ServiceDispatcher::run(*this, &serviceMainEntry);
  // serviceStart() has returned (the dispatcher waits for it): its result stands.
  exitCode_ = status().win32ExitCode == 0 ? 0 : 1;
}

void ApplicationService::serviceStart(std::uint32_t, char**) {
  status().serviceType = Tessam::kServiceWin32OwnProcess;
  status().currentState = Tessam::kServiceStartPending;
  status().waitHint = 1000000;
  status().controlsAccepted = Tessam::kServiceAcceptStop;
  setReady(false);
  setReason("");
  refreshStatus();

  DCApplication* application = nullptr;
  try {
    const std::string problem = configurationProblem(true);
    if (!problem.empty()) throw std::runtime_error(problem);
    serviceApplication_.reset(factory_.createApplication());
    application = serviceApplication_.get();
    if (application == nullptr) throw std::runtime_error("the factory created no application");
    // Running is reported before the application has initialised: a long start-up
    // must not look like a hung start to the service manager.
    status().currentState = Tessam::kServiceRunning;
    status().checkPoint = 0;
    status().waitHint = 0;
    refreshStatus();
    application->initialize();
    application->postInitializationSemaphore();
    // Only now has the service started: start() waits for this, not for running.
    setReady(true);
    refreshStatus();
  } catch (const std::exception& e) {
    if (application != nullptr) application->initializationFailed(e.what());
    // The reason goes with the status (the registry keeps it) and to the standard error
    // stream (systemd keeps that in the journal), where start() finds it.
    writeLine(e.what());
    setReason(e.what());
    setReady(false);
    status().currentState = Tessam::kServiceStopped;
    status().checkPoint = 0;
    status().waitHint = 0;
    status().win32ExitCode = 1;
    status().serviceSpecificExitCode = 1;
    refreshStatus();
    return;
  }

  stopEvent_.wait();
  logShutdown(*application, "the stop control of the service manager");
  // The workers finish the time slices they are in.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  setReady(false);
  status().currentState = Tessam::kServiceStopped;
  status().checkPoint = 0;
  status().waitHint = 0;
  status().win32ExitCode = 0;
  refreshStatus();
}

void ApplicationService::serviceCtrlHandler(std::uint32_t controlCode) {
  if (controlCode == Tessam::kServiceControlStop) stopEvent_.post();
}

void ApplicationService::stopService() {
  Tessam::ServiceManager manager;
  manager.openService(serviceName()).stop();
}

void ApplicationService::install(const std::string& executablePath, bool automatic) {
  // A service installed on a directory it cannot read could only fail at every start.
  const std::string problem = configurationProblem(false);
  if (!problem.empty()) {
    refuse(problem);
    return;
  }
  Tessam::ServiceManager manager;
  // A bare program name was found through PATH, not in the current directory: the
  // running executable is what the service must start.
  std::string program = executablePath;
  if (program.find('/') == std::string::npos) {
    const std::vector<std::string> modules = Tessam::loadedModules();
    if (!modules.empty()) program = modules.front();
  }
  // Absolute first, then quoted: a quoted relative path would stay relative.
  const std::string quotedProgram = Tessam::quoteServiceArgument(Tessam::absolutePath(program));
  const std::string quotedConfiguration = Tessam::quoteServiceArgument(configurationPath_);
  const std::string commandLine = quotedProgram + " " + quotedConfiguration + " -service";
  manager.createService(serviceName(), displayName_,
                        automatic ? Tessam::kServiceAutoStart : Tessam::kServiceDemandStart,
                        commandLine);
  if (automatic) {
    writeLine("Service " + serviceName() +
              " has been installed with automatic startup type.\nConfiguration path is " +
              configurationPath_);
  } else {
    writeLine("Service " + serviceName() +
              " has been installed with manual startup type.\nConfiguration path is " +
              quotedConfiguration);
  }
  exitCode_ = 0;
}

void ApplicationService::uninstall() {
  Tessam::ServiceManager manager;
  manager.openService(serviceName()).deleteService();
  writeLine("Service " + serviceName() + " has been deleted.");
  exitCode_ = 0;
}

void ApplicationService::start() {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.openService(serviceName());
  service.start();
  // Running alone is not enough: the service reports running before its application
  // has initialised, and a start-up that then fails ends it.
  Tessam::ServiceReport report;
  waitForService(
      service,
      [](const Tessam::ServiceReport& r) {
        return r.status.currentState == Tessam::kServiceStopped ||
               (r.status.currentState == Tessam::kServiceRunning && r.ready);
      },
      "Attempting to start service " + serviceName(), report);
  const bool started = report.status.currentState == Tessam::kServiceRunning && report.ready;
  writeLine("Service " + serviceName() +
            (started ? " has been started." : " has NOT been started."));
  if (report.status.currentState == Tessam::kServiceStopped) {
    writeLine("Reason: " + reasonOf(report));
  }
  exitCode_ = started ? 0 : 1;
}

void ApplicationService::stop() {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.openService(serviceName());
  service.stop();
  Tessam::ServiceReport report;
  const bool stopped = waitForService(
      service,
      [](const Tessam::ServiceReport& r) {
        return r.status.currentState == Tessam::kServiceStopped;
      },
      "Attempting to stop service " + serviceName(), report);
  writeLine("Service " + serviceName() +
            (stopped ? " has been stopped." : " has NOT been stopped."));
  exitCode_ = stopped ? 0 : 1;
}

bool ApplicationService::waitForService(
    const Tessam::ServiceHandle& service,
    const std::function<bool(const Tessam::ServiceReport&)>& done, const std::string& attempting,
    Tessam::ServiceReport& last) const {
  using Clock = std::chrono::steady_clock;
  const Clock::duration step = std::min(pollInterval_, kStatusCheckInterval);
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    last = service.queryReport();
    if (done(last)) return true;
    writeLine(attempting);
    // The pause, in short steps: the lines stay those of the designed polls, while the
    // answer comes as soon as the service has got there.
    const Clock::time_point end = Clock::now() + pollInterval_;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
      std::this_thread::sleep_for(std::min(step, end - now));
      if (Clock::now() >= end) break;  // the next poll looks
      last = service.queryReport();
      if (done(last)) return true;
    }
  }
  return false;
}

std::string ApplicationService::configurationProblem(bool configured) const {
  try {
    Tessam::DirectoryCursor probe(configurationPath_, "*",
                                  Tessam::DirectoryCursor::Kind::Directories);
  } catch (const std::system_error& e) {
    return "cannot open configuration directory " + configurationPath_ + ": " +
           e.code().message();
  }
  if (configured && !Tessam::fileExists(Tessam::joinPath(configurationPath_, kFirstSettings))) {
    return "no configuration in " + configurationPath_ + ": the file " + kFirstSettings +
           " is missing";
  }
  return "";
}

void ApplicationService::refuse(const std::string& problem) const {
  writeLine(helpHint_.empty() ? problem : problem + " (" + helpHint_ + ")");
}

}  // namespace Application
