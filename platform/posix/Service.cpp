#include "platform/Service.h"

#include "platform/ServiceDispatcher.h"

namespace Tessam {

Service::Service(const std::string& name) : serviceName_(name) {}

Service::~Service() = default;

Service& Service::refreshStatus() {
  ServiceDispatcher::reportStatus(*this);
  return *this;
}

}  // namespace Tessam
