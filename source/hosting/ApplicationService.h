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
// Before anything is created, the configuration directory is checked: the console and
// the service need one that can be read and holds MAIN/LOG FILE (the first settings
// that start-up reads), installing needs one that can be read. A refusal is one line,
// "cannot open configuration directory DIR: CAUSE" or "no configuration in DIR: the
// file MAIN/LOG FILE is missing", followed by the help hint when one is set.
//
// In the console, SIGINT and SIGTERM end the program as EXIT does (the console leaves,
// the shutdown is logged and the application is taken down); a second one ends it at
// once (platform/ServiceConsoleSignals.h). The log shows "APPLICATION:Shutting down: "
// and the cause at level 30, in both modes.
//
// start() returns as soon as the service has started (running, with its application
// initialised) or has ended; an ended service's reason follows its designed message as
// "Reason: ..." (the service leaves it in the registry's status file, and writes it to
// the standard error stream, which systemd keeps in the journal).
//
// All output goes to the standard error stream, each line flushed. Failures never
// leave serviceMain(): a standard exception is written as its text followed by
// " in ApplicationService::serviceMain()". exitCode() tells the caller the outcome.
//
// Threads: serviceMain() runs on the caller's thread; in service mode serviceStart()
// runs on the dispatcher's service thread and serviceCtrlHandler() on the caller's,
// sharing only the stop event. One host per process may run as the service. The host is
// destroyed on the thread that ran the console.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventSemaphore.h"
#include "platform/Service.h"
#include "platform/ServiceStatus.h"

namespace Tessam {
class ServiceConsoleSignals;
class ServiceHandle;
}

namespace Application {

class DCApplication;
class DCApplicationFactory;

class ApplicationService : public Tessam::Service {
 public:
  // How often start() and stop() poll the service (an "Attempting to ..." line before
  // each pause), and the pause between polls. Within a pause they look again every
  // kStatusCheckInterval, so that they return as soon as the service has got there.
  static constexpr int kStatusPolls = 20;
  static constexpr std::chrono::milliseconds kStatusPollInterval{2000};
  static constexpr std::chrono::milliseconds kStatusCheckInterval{100};
  // The level of the shutdown line in the log.
  static constexpr std::uint32_t kShutdownLevel = 30;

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

  // Where the executable explains its command line ("see kelvara --help"); added in
  // parentheses to a refused configuration directory. Empty (the default): nothing.
  ApplicationService& setHelpHint(const std::string& hint) {
    helpHint_ = hint;
    return *this;
  }

  // Tests shorten the pause between two status polls of start() and stop().
  void setPollIntervalForTesting(std::chrono::milliseconds interval) {
    pollInterval_ = interval;
  }

 protected:
  // Installs the service with the command line: the executable's absolute path, the
  // configuration directory (each quoted when it holds blanks) and "-service". A
  // directory that cannot be read is refused and nothing is installed.
  virtual void install(const std::string& executablePath, bool automatic);
  virtual void uninstall();
  virtual void start();
  virtual void stop();

 private:
  void runAsService();
  void runInConsole();
  // Empty when the configuration directory can be read and (with `configured`) holds
  // MAIN/LOG FILE; otherwise the one-line reason. Checked before an application is
  // created, so that a mistyped or empty directory never gets files of a new, empty
  // configuration.
  std::string configurationProblem(bool configured) const;
  // Writes the refusal with the help hint.
  void refuse(const std::string& problem) const;
  // Polls the service at most kStatusPolls times until `done` holds for its report,
  // writing `attempting` before each pause; `last` is the last report read.
  bool waitForService(const Tessam::ServiceHandle& service,
                      const std::function<bool(const Tessam::ServiceReport&)>& done,
                      const std::string& attempting, Tessam::ServiceReport& last) const;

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
  std::string helpHint_;
  int exitCode_ = 0;
  // Console mode: SIGINT and SIGTERM stop the console. Kept until the host has taken
  // the application down, so that a second signal still ends a shutdown that hangs.
  std::unique_ptr<Tessam::ServiceConsoleSignals> consoleSignals_;
};

}  // namespace Application

#endif  // SOURCE_HOSTING_APPLICATIONSERVICE_H
