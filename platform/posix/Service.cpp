/*
 * Holds the state a service reports; the setters change only this object, and refreshStatus()
 * hands it to the dispatcher.
 */
#include "platform/Service.h"

#include "platform/ServiceDispatcher.h"

namespace Tessam {

Service::Service(const std::string& name) : serviceName_(name) {}

Service::~Service() = default;

Service& Service::setReady(bool ready) {
  ready_ = ready;
  return *this;
}

Service& Service::setReason(const std::string& reason) {
  reason_ = reason;
  // Replaced one for one, so the reason keeps its length and stays on one line.
  for (char& c : reason_) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return *this;
}

ServiceReport Service::report() const { return ServiceReport{status_, ready_, reason_}; }

Service& Service::refreshStatus() {
  ServiceDispatcher::reportStatus(*this);
  return *this;
}

}  // namespace Tessam
