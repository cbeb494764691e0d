#ifndef SOURCE_HOSTING_DCAPPLICATION_H
#define SOURCE_HOSTING_DCAPPLICATION_H

// The root of the component tree of a running program; one per process. It builds the
// standard components in a fixed order, keeps a direct pointer to each (the tree owns
// them), gates the worker threads until start-up is complete (the initialisation
// semaphore), serves the local console, and answers the module, directory and file
// commands. It is the process's ErrorLog: components' logError() reaches its log file
// while logging is enabled.
//
// Threads: constructed and initialised on the host's thread before any worker runs a
// task; commands may then arrive from the console and telnet threads at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "components/DCConfigurableComponent.h"
#include "components/ErrorLog.h"

namespace Tessam {
class EventSemaphore;
}

namespace Application {

class DCApplicationFactory;
class ThreadManager;
class LogFile;
class TelnetDaemon;
class ClientManager;
class ErrorManager;
class PurgerManager;
class SecuritySystem;
class SystemCollection;

class DCApplication : public DCConfigurableComponent, public ErrorLog {
 public:
  // Records the new object as the process-wide application (the last one wins) and
  // installs it as the ErrorLog. factory: not owned, outlives the application.
  explicit DCApplication(DCApplicationFactory& factory);
  // Stops every worker (its tasks asked to stop, sleeping ones woken) and waits until
  // all have ended; a time slice still running after 2 seconds is logged through its
  // worker ("task <full name> still running at shutdown, waiting", code 10, and again
  // every minute) and waited for. Then uninstalls itself. Registered subcomponents are
  // not destroyed one by one.
  ~DCApplication() override;

  // The process-wide application. Throws std::logic_error when none exists.
  static DCApplication& application();
  // The same, or null.
  static DCApplication* instance();

  DCApplicationFactory& applicationFactory() const { return factory_; }
  ThreadManager& threadManager() const { return *threadManager_; }
  ThreadManager* threadManagerPointer() const { return threadManager_; }
  LogFile& logFile() const { return *logFile_; }
  LogFile* logFilePointer() const { return logFile_; }
  TelnetDaemon& telnetDaemon() const { return *telnetDaemon_; }
  ClientManager& clientManager() const { return *clientManager_; }
  ErrorManager& errorManager() const { return *errorManager_; }
  // The error manager, or null when the factory supplied none.
  ErrorManager* errorManagerPointer() const { return errorManager_; }
  PurgerManager& purgerManager() const { return *purgerManager_; }
  SecuritySystem& securitySystem() const { return *securitySystem_; }
  SystemCollection& systems() const { return *systems_; }
  SystemCollection* systemsPointer() const { return systems_; }

  bool isLoggingEnabled() const override;
  DCApplication& setLoggingEnabled(bool enabled);
  // ErrorLog: writes to the log file while logging is enabled.
  void logError(std::uint32_t code, const std::string& text) override;

  // Every worker waits on it before its first time slice. Posted once, stays posted.
  Tessam::EventSemaphore* initializationSemaphore() const { return initializationSemaphore_.get(); }
  DCApplication& postInitializationSemaphore();

  // Start-up: creates, initialises and registers the standard components in the fixed
  // order, then the application's own configurable-component initialisation. An
  // exception leaves at once; what was created stays registered.
  DCApplication& initialize() override;
  // Called by the host when start-up threw; nothing here.
  virtual void initializationFailed(const std::string& reason);

  // The local console on standard input and standard error until EXIT or BYE.
  DCApplication& commandPrompt();

  std::string type() const override;
  bool isType(const std::string& name) const override;
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  DCApplication& parameterModified(DCParameter& parameter) override;

 protected:
  // Creates the systems collection (start-up step 8).
  virtual DCApplication& initializeSystems();
  // One step of start-up: marks the component standard (the application keeps a pointer
  // to it, so no command removes or renames it), initialises it and registers it. A
  // component whose initialisation throws is registered all the same, so that what it
  // started is stopped with the application, and the exception goes on.
  DCApplication& startStandardComponent(DCComponent& component);
  // A component the factory must supply: throws "cannot create the <what>" for null.
  template <typename Component>
  static Component* requiredComponent(Component* component, const char* what) {
    if (component == nullptr) {
      throw std::runtime_error(std::string("cannot create the ") + what);
    }
    return component;
  }

 private:
  DCApplicationFactory& factory_;
  // Not owned: each is registered in the tree, which holds it. Null until created.
  ThreadManager* threadManager_ = nullptr;
  LogFile* logFile_ = nullptr;
  TelnetDaemon* telnetDaemon_ = nullptr;
  ClientManager* clientManager_ = nullptr;
  ErrorManager* errorManager_ = nullptr;
  PurgerManager* purgerManager_ = nullptr;
  SecuritySystem* securitySystem_ = nullptr;
  SystemCollection* systems_ = nullptr;
  std::atomic<bool> loggingEnabled_{false};
  std::unique_ptr<Tessam::EventSemaphore> initializationSemaphore_;
};

}  // namespace Application

#endif  // SOURCE_HOSTING_DCAPPLICATION_H
