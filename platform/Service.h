#ifndef PLATFORM_SERVICE_H
#define PLATFORM_SERVICE_H

// The service process's own view of its service: the name it was installed under, its
// status record, whether its start-up is complete and why it ended, which it fills in
// and reports with refreshStatus(). A program that runs as a service derives from it
// and hands itself to ServiceDispatcher::run().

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

  // Start-up complete (see ServiceReport); reported by the next refreshStatus().
  bool ready() const { return ready_; }
  Service& setReady(bool ready);
  // Why the service stopped or cannot start; reported by the next refreshStatus().
  // Kept on one line: line breaks (and NUL bytes) become blanks.
  const std::string& reason() const { return reason_; }
  Service& setReason(const std::string& reason);
  // The status record with the two above.
  ServiceReport report() const;

  // Reports the status record, readiness and reason. While ServiceDispatcher::run()
  // runs this service, they go to the service manager (the registry's status file,
  // with this process's id), where queryStatus() and queryReport() read them;
  // otherwise they are only kept here. Call it from one thread at a time (the
  // service's); a failed write throws std::system_error.
  Service& refreshStatus();

 protected:
  std::string serviceName_;
  ServiceStatus status_;
  bool ready_ = false;
  std::string reason_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICE_H
