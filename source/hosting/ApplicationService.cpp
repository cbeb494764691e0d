#include "hosting/ApplicationService.h"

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
        exitCode_ = 0;
        return;
      }
      if (isSwitch(upper, "DELETE") || isSwitch(upper, "UNINSTALL")) {
        uninstall();
        exitCode_ = 0;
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
  checkConfigurationDirectory();
  application_.reset(factory_.createApplication());
  if (!application_) throw std::runtime_error("the factory created no application");
  try {
    application_->initialize();
  } catch (const std::exception& e) {
    application_->initializationFailed(e.what());
    writeLine(e.what() + std::string(kWhere));
    return;
  }
  application_->postInitializationSemaphore();
  application_->commandPrompt();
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
  refreshStatus();

  DCApplication* application = nullptr;
  try {
    checkConfigurationDirectory();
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
  } catch (const std::exception& e) {
    if (application != nullptr) application->initializationFailed(e.what());
    status().currentState = Tessam::kServiceStopped;
    status().checkPoint = 0;
    status().waitHint = 0;
    status().win32ExitCode = 1;
    status().serviceSpecificExitCode = 1;
    refreshStatus();
    return;
  }

  stopEvent_.wait();
  // The workers finish the time slices they are in.
  std::this_thread::sleep_for(std::chrono::seconds(1));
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
}

void ApplicationService::uninstall() {
  Tessam::ServiceManager manager;
  manager.openService(serviceName()).deleteService();
  writeLine("Service " + serviceName() + " has been deleted.");
}

void ApplicationService::start() {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.openService(serviceName());
  service.start();
  const bool started = waitForState(service, Tessam::kServiceRunning,
                                    "Attempting to start service " + serviceName());
  writeLine("Service " + serviceName() +
            (started ? " has been started." : " has NOT been started."));
  exitCode_ = started ? 0 : 1;
}

void ApplicationService::stop() {
  Tessam::ServiceManager manager;
  Tessam::ServiceHandle service = manager.openService(serviceName());
  service.stop();
  const bool stopped = waitForState(service, Tessam::kServiceStopped,
                                    "Attempting to stop service " + serviceName());
  writeLine("Service " + serviceName() +
            (stopped ? " has been stopped." : " has NOT been stopped."));
  exitCode_ = stopped ? 0 : 1;
}

bool ApplicationService::waitForState(const Tessam::ServiceHandle& service, std::uint32_t state,
                                      const std::string& attempting) const {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    if (service.queryStatus().currentState == state) return true;
    writeLine(attempting);
    std::this_thread::sleep_for(pollInterval_);
  }
  return false;
}

void ApplicationService::checkConfigurationDirectory() const {
  try {
    Tessam::DirectoryCursor probe(configurationPath_, "*",
                                  Tessam::DirectoryCursor::Kind::Directories);
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot open configuration directory " + configurationPath_ + ": " +
                             e.code().message());
  }
}

}  // namespace Application
