#ifndef PLATFORM_SERVICEBACKEND_H
#define PLATFORM_SERVICEBACKEND_H

// What keeps the installed services of this machine and starts and stops them: the
// built-in registry (ServiceRegistry) or systemd (ServiceSystemd). ServiceManager and
// ServiceDispatcher use the backend that local() chooses; tests may hand them one.
//
// Service names are letters, digits, '_', '-' and '.', not beginning with '.' (they
// become file names); any other name is refused with std::invalid_argument.
// Every operation on a service that is not installed throws std::runtime_error
// "service NAME is not installed". Safe from any thread; the operations of several
// processes on one service are serialised by the backend where it matters (start).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceStatus.h"

namespace Tessam {

class ServiceBackend {
 public:
  // The environment variable that names the registry directory. When it is set, the
  // registry is used even where systemd runs.
  static constexpr const char* kDirectoryVariable = "KELVARA_SERVICE_DIR";

  virtual ~ServiceBackend() = default;

  // The registry in KELVARA_SERVICE_DIR when that is set; else systemd when it is the
  // running init system; else the registry in its default directory.
  static std::unique_ptr<ServiceBackend> local();

  // Installs a service. The start type is kServiceAutoStart or kServiceDemandStart;
  // the command line (see ServiceCommandLine.h) begins with the program's absolute
  // path. An installed name throws "service NAME is installed already"; a bad
  // argument throws std::invalid_argument.
  virtual void createService(const std::string& name, const std::string& displayName,
                             std::uint32_t startType, const std::string& commandLine) = 0;
  virtual bool isInstalled(const std::string& name) = 0;
  // Launches the service's command line with the arguments appended. A service that
  // runs throws "service NAME is already running".
  virtual void startService(const std::string& name,
                            const std::vector<std::string>& arguments) = 0;
  // Sends the stop control and returns without waiting. A service that does not run
  // throws "service NAME is not running".
  virtual void stopService(const std::string& name) = 0;
  // The service's last report: its status record, whether its start-up is complete and
  // why it ended (a service whose process has gone reads as stopped).
  virtual ServiceReport queryReport(const std::string& name) = 0;
  ServiceStatus queryStatus(const std::string& name) { return queryReport(name).status; }
  // The process id of the running service; 0 when it does not run.
  virtual int processId(const std::string& name) = 0;
  // Uninstalls the service. A service that runs is refused:
  // "cannot delete service NAME: it is running".
  virtual void deleteService(const std::string& name) = 0;

  // The service process's side, used by ServiceDispatcher: checks that this process
  // may run as the named service, and reports the service's status record, readiness
  // and reason.
  virtual void checkCanRun(const std::string& name) = 0;
  virtual void reportStatus(const std::string& name, const ServiceReport& report) = 0;

 protected:
  // Throws std::invalid_argument for a name that cannot be a service's.
  static void checkName(const std::string& name);
  // Checks what createService() is given; returns the command line's words.
  static std::vector<std::string> checkDefinition(const std::string& name,
                                                  const std::string& displayName,
                                                  std::uint32_t startType,
                                                  const std::string& commandLine);
  [[noreturn]] static void throwNotInstalled(const std::string& name);
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICEBACKEND_H
