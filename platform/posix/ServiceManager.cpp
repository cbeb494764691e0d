/*
 * Installs or looks up services through one backend and hands out handles that share its
 * ownership, so a handle stays usable after the manager is gone.
 */
#include "platform/ServiceManager.h"

#include <stdexcept>

#include "platform/ServiceBackend.h"

namespace Tessam {

ServiceManager::ServiceManager() : backend_(ServiceBackend::local()) {}

ServiceManager::ServiceManager(std::shared_ptr<ServiceBackend> backend)
    : backend_(std::move(backend)) {}

ServiceHandle ServiceManager::createService(const std::string& name,
                                            const std::string& displayName,
                                            std::uint32_t startType,
                                            const std::string& commandLine) {
  backend_->createService(name, displayName, startType, commandLine);
  return ServiceHandle(backend_, name);
}

ServiceHandle ServiceManager::openService(const std::string& name) {
  // Holds only for this moment: another process may delete the service before the handle is used,
  // and the handle keeps just the name.
  if (!backend_->isInstalled(name)) {
    throw std::runtime_error("service " + name + " is not installed");
  }
  return ServiceHandle(backend_, name);
}

}  // namespace Tessam
