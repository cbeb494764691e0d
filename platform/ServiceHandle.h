#ifndef PLATFORM_SERVICEHANDLE_H
#define PLATFORM_SERVICEHANDLE_H

// An installed service, as ServiceManager::createService() or openService() hands it
// out. Failures throw std::runtime_error (std::system_error for the operating
// system's): "service KELVARA is not installed", "service KELVARA is already
// running", "service KELVARA is not running", "cannot delete service KELVARA: it is
// running". Copies refer to the same service; safe from any thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceStatus.h"

namespace Tessam {

class ServiceBackend;

class ServiceHandle {
 public:
  const std::string& name() const { return name_; }

  // Launches the service with the arguments after its recorded command line and
  // returns without waiting for it to report running.
  ServiceHandle& start(const std::vector<std::string>& arguments = {});
  // Sends the stop control and returns without waiting for it to stop.
  ServiceHandle& stop();
  // The service's status record; a service whose process has gone reads as stopped.
  ServiceStatus queryStatus() const;
  // The status record with the service's readiness and the reason it gave for ending
  // (ServiceReport). Under systemd the reason of a failed unit comes from the journal.
  ServiceReport queryReport() const;
  // The running service's process id; 0 when it does not run.
  int processId() const;
  // Uninstalls the service; one that runs is refused (stop it first).
  void deleteService();

 private:
  friend class ServiceManager;
  ServiceHandle(std::shared_ptr<ServiceBackend> backend, std::string name);

  std::shared_ptr<ServiceBackend> backend_;
  std::string name_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICEHANDLE_H
