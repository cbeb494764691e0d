#include "support/ApplicationTeardown.h"

#include <map>
#include <string>

#include "components/ComponentTree.h"
#include "components/DCComponent.h"
#include "components/ErrorLog.h"
#include "hosting/DCApplication.h"

namespace support {

using Application::DCComponent;

void destroyApplication(Application::DCApplication*& application) {
  if (application == nullptr) return;
  Application::ErrorLog::install(application);
  DCComponent* manager = application->component("THREAD MANAGER");
  const std::map<std::string, DCComponent*> children = application->components();
  for (const auto& [name, child] : children) {
    if (child == manager) continue;
    Application::destroySubtree(*child);
    application->removeComponent(name);
  }
  delete application;
  application = nullptr;
  if (manager != nullptr) {
    Application::destroySubtree(*manager);
    delete manager;
  }
}

}  // namespace support
