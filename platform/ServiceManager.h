#ifndef PLATFORM_SERVICEMANAGER_H
#define PLATFORM_SERVICEMANAGER_H

// The service manager of this machine: installs services and opens installed ones.
// Which store it uses is ServiceBackend::local()'s choice: the built-in registry
// (ServiceRegistry; directory KELVARA_SERVICE_DIR, default /var/lib/kelvara/services)
// or systemd (ServiceSystemd). Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ServiceHandle.h"
#include "platform/ServiceStatus.h"

namespace Tessam {

class ServiceBackend;

class ServiceManager {
 public:
  // Opens the local service manager.
  ServiceManager();
  // Works on the given backend (a registry in a directory of the caller's choice).
  explicit ServiceManager(std::shared_ptr<ServiceBackend> backend);

  // Installs a service; the start type is kServiceAutoStart or kServiceDemandStart,
  // the command line begins with the program's absolute path (double quotes group
  // words with blanks). An installed name throws "service NAME is installed already".
  ServiceHandle createService(const std::string& name, const std::string& displayName,
                              std::uint32_t startType, const std::string& commandLine);
  // Throws "service NAME is not installed" for an unknown name.
  ServiceHandle openService(const std::string& name);

  ServiceBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<ServiceBackend> backend_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICEMANAGER_H
