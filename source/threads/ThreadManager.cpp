#include "threads/ThreadManager.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "configuration/Configuration.h"
#include "hosting/DCApplication.h"
#include "platform/Strings.h"
#include "threads/DCThread.h"
#include "threads/SleeperThread.h"

namespace Application {

ThreadManager::ThreadManager(DCObject* owner)
    : DCConfigurableComponent(KeyLocation("MAIN", kName, ""), owner, kName, kVisible,
                              kAdministratorLevel) {}

ThreadManager::~ThreadManager() = default;

ThreadManager& ThreadManager::initialize() {
  DCConfigurableComponent::initialize();
  createSubComponents(KeyLocation(kThreadsProfile, "", ""));
  return *this;
}

std::string ThreadManager::type() const { return "ThreadManager"; }

bool ThreadManager::isType(const std::string& name) const {
  return name == "ThreadManager" || DCConfigurableComponent::isType(name);
}

bool ThreadManager::canCreateSubcomponents() const { return true; }

DCComponent* ThreadManager::createComponent(const std::string& name) {
  return new DCThread(KeyLocation(kThreadsProfile, name, ""), this, name);
}

ThreadManager& ThreadManager::addComponent(DCComponent* component, bool flag) {
  auto* worker = dynamic_cast<DCThread*>(component);
  if (worker == nullptr) {
    throw std::invalid_argument("the thread manager holds workers only");
  }
  DCApplication* application = DCApplication::instance();
  try {
    worker->setThread(std::make_unique<SleeperThread>());
    worker->start(application != nullptr ? application->initializationSemaphore() : nullptr);
  } catch (...) {
    delete worker;  // handed over by the caller, and not filed: nobody else will
    throw;
  }
  DCConfigurableComponent::addComponent(worker, flag);
  return *this;
}

bool ThreadManager::canRemovePermanently() const { return false; }

DCConfigurableComponent* ThreadManager::createDefaultComponent(const std::string& name) {
  if (!Configuration::config().hasApplication(KeyLocation(kThreadsProfile, name, ""))) {
    return nullptr;
  }
  return static_cast<DCThread*>(createComponent(name));
}

ThreadManager& ThreadManager::parameterModified(DCParameter&) { return *this; }

DCThread* ThreadManager::thread(const std::string& name) const {
  return dynamic_cast<DCThread*>(component(name));
}

std::vector<std::string> ThreadManager::threadNames() const {
  std::vector<std::string> names;
  names.reserve(numberOfComponents());
  for (const auto& [key, worker] : components()) names.push_back(worker->name());
  return names;
}

ThreadManager& ThreadManager::stopProcessing() {
  for (const auto& [key, component] : components()) {
    if (auto* worker = dynamic_cast<DCThread*>(component)) worker->stop(false);
  }
  return *this;
}

bool ThreadManager::waitForThreads(std::uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool allEnded = true;
  for (const auto& [key, component] : components()) {
    auto* worker = dynamic_cast<DCThread*>(component);
    if (worker == nullptr) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto budget = left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    allEnded = worker->waitForEnd(budget) && allEnded;
  }
  return allEnded;
}

}  // namespace Application
