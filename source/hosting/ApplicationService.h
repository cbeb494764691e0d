#ifndef SOURCE_HOSTING_APPLICATIONSERVICE_H
#define SOURCE_HOSTING_APPLICATIONSERVICE_H

// The entry into the system from the hosting executable. serviceMain() reads the
// command line and installs, removes, starts or stops the service, runs the
// application as that service under the platform's service dispatcher ("-SERVICE"),
// or runs it in the console with the local command prompt.
//
// Command line, arguments examined left to right: the switches SERVICE, AUTOSTARTUP,
// INSTALL, DELETE, UNINSTALL, START and STOP, each written with "-" or "/" in front
// and in any case; the first switch is carried out and ends the examination. Any other
// argument that begins with "-" is refused ("Invalid command line string " and the
// argument as typed). Every other argument, also one beginning with "/" (an absolute
// path), is the configuration directory for what follows it. Without a switch the
// application runs in the console.
//
// All output goes to the standard error stream, each line flushed. Failures never
// leave serviceMain(): a standard exception is written as its text followed by
// " in ApplicationService::serviceMain()". exitCode() tells the caller the outcome.
//
// Threads: serviceMain() runs on the caller's thread; in service mode serviceStart()
// runs on the dispatcher's service thread and serviceCtrlHandler() on the caller's,
// sharing only the stop event. One host per process may run as the service.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/EventSemaphore.h"
#include "platform/Service.h"

namespace Tessam {
class ServiceHandle;
}

namespace Application {

class DCApplication;
class DCApplicationFactory;

class ApplicationService : public Tessam::Service {
 public:
  // How often start() and stop() look at the service, and the pause between looks.
  static constexpr int kStatusPolls = 20;
  static constexpr std::chrono::milliseconds kStatusPollInterval{2000};

  // factory: not owned; it must outlive the host. The configuration directory starts
  // as the absolute path of the current directory.
  ApplicationService(DCApplicationFactory& factory, const char* serviceName,
                     const char* displayName);
  // Destroys the application that this host created (its workers stop), then releases
  // the process's configuration store.
  ~ApplicationService() override;

  // The body of the service, on the thread the dispatcher starts for it: reports start
  // pending, creates the application, reports running, initialises it and releases its
  // workers, then waits for the stop control; after a one-second pause it reports
  // stopped. A start-up failure reports stopped with exit codes 1 and 1.
  virtual void serviceStart(std::uint32_t argumentCount, char** arguments);
  // The stop control posts the stop event; other codes are ignored.
  virtual void serviceCtrlHandler(std::uint32_t controlCode);
  // The command-line entry; returns when the chosen action is complete.
  virtual void serviceMain(int argumentCount, char** arguments);
  // Asks the service manager to stop the installed service of this name. No output.
  virtual void stopService();

  // 0 when the last serviceMain() carried out its action (the console ended, the
  // service ran and stopped, or the switch's action succeeded); 1 when it failed
  // (refused argument, missing configuration directory, failed start-up, an error of
  // the service manager, or a start or stop that did not complete).
  int exitCode() const { return exitCode_; }

  const std::string& displayName() const { return displayName_; }
  const std::string& configurationPath() const { return configurationPath_; }

  // Tests shorten the pause between two status polls of start() and stop().
  void setPollIntervalForTesting(std::chrono::milliseconds interval) {
    pollInterval_ = interval;
  }

 protected:
  // Installs the service with the command line: the executable's absolute path, the
  // configuration directory (each quoted when it holds blanks) and "-service".
  virtual void install(const std::string& executablePath, bool automatic);
  virtual void uninstall();
  virtual void start();
  virtual void stop();

 private:
  void runAsService();
  void runInConsole();
  // Throws std::runtime_error when the configuration directory cannot be read; checked
  // before an application is created, so that a mistyped path never becomes a new,
  // empty configuration.
  void checkConfigurationDirectory() const;
  // Polls the service's status at most kStatusPolls times until its state is exactly
  // `state` (a pending state must not pass), writing `attempting` before each pause.
  bool waitForState(const Tessam::ServiceHandle& service, std::uint32_t state,
                    const std::string& attempting) const;

  Tessam::EventSemaphore stopEvent_;
  std::unique_ptr<DCApplication> application_;  // console mode only
  // The application of service mode, kept after the service has stopped so that the
  // destructor stops its workers before the process ends. Written by serviceStart()
  // before the dispatcher returns, read after.
  std::unique_ptr<DCApplication> serviceApplication_;
  std::string displayName_;
  DCApplicationFactory& factory_;
  std::string configurationPath_;
  std::chrono::milliseconds pollInterval_ = kStatusPollInterval;
  int exitCode_ = 0;
};

}  // namespace Application

#endif  // SOURCE_HOSTING_APPLICATIONSERVICE_H
