#ifndef PLATFORM_SERVICE_H
#define PLATFORM_SERVICE_H

// The service process's own view of its service: the name it was installed under and
// its status record, which it fills in and reports with refreshStatus(). A program
// that runs as a service derives from it and hands itself to ServiceDispatcher::run().

#include <string>

#include "platform/ServiceStatus.h"

namespace Tessam {

class Service {
 public:
  explicit Service(const std::string& name);
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  ServiceStatus& status() { return status_; }
  const ServiceStatus& status() const { return status_; }

  // Reports the status record. While ServiceDispatcher::run() runs this service, the
  // record goes to the service manager (the registry's status file, with this
  // process's id), where queryStatus() reads it; otherwise it is only kept here.
  // Call it from one thread at a time (the service's); a failed write throws
  // std::system_error.
  Service& refreshStatus();

 protected:
  std::string serviceName_;
  ServiceStatus status_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICE_H
