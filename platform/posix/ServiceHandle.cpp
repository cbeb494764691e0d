/*
 * Pairs a service name with a shared backend and forwards each operation to it, keeping no status
 * of its own, so every query asks the backend anew.
 */
#include "platform/ServiceHandle.h"

#include "platform/ServiceBackend.h"

namespace Tessam {

ServiceHandle::ServiceHandle(std::shared_ptr<ServiceBackend> backend, std::string name)
    : backend_(std::move(backend)), name_(std::move(name)) {}

ServiceHandle& ServiceHandle::start(const std::vector<std::string>& arguments) {
  backend_->startService(name_, arguments);
  return *this;
}

ServiceHandle& ServiceHandle::stop() {
  // ServiceRegistry::stopService sends SIGTERM without waiting for the exit, so a query right
  // after may still show the service running.
  backend_->stopService(name_);
  return *this;
}

ServiceStatus ServiceHandle::queryStatus() const { return backend_->queryStatus(name_); }

ServiceReport ServiceHandle::queryReport() const { return backend_->queryReport(name_); }

int ServiceHandle::processId() const { return backend_->processId(name_); }

void ServiceHandle::deleteService() { backend_->deleteService(name_); }

}  // namespace Tessam
