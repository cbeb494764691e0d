#include "threads/ThreadManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "configuration/Configuration.h"
#include "platform/Strings.h"
#include "components/TreeLock.h"
#include "threads/DCTask.h"
#include "threads/DCThread.h"
#include "threads/SleeperThread.h"

namespace Application {

namespace {

// The installed thread manager: written by the application on its thread, read by tasks
// on every thread.
std::atomic<ThreadManager*> theManager{nullptr};

}  // namespace

ThreadManager::ThreadManager(DCObject* owner)
    : DCConfigurableComponent(KeyLocation("MAIN", kName, ""), owner, kName, kVisible,
                              kAdministratorLevel) {}

ThreadManager::~ThreadManager() {
  ThreadManager* self = this;
  theManager.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

ThreadManager* ThreadManager::installed() { return theManager.load(std::memory_order_acquire); }

void ThreadManager::install(ThreadManager* manager) {
  theManager.store(manager, std::memory_order_release);
}

ThreadManager& ThreadManager::setStartSignal(Tessam::EventSemaphore* signal) {
  startSignal_ = signal;
  return *this;
}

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
  // Handed over by the caller: held here until filed, so that every way out before that
  // destroys it (a worker whose start failed has no thread to wait for).
  std::unique_ptr<DCComponent> held(component);
  auto* worker = dynamic_cast<DCThread*>(component);
  if (worker == nullptr) {
    throw std::invalid_argument("the thread manager holds workers only");
  }
  worker->setThread(std::make_unique<SleeperThread>());
  worker->start(startSignal_);
  DCConfigurableComponent::addComponent(held.release(), flag);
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
  TreeLock::Shared lock;
  std::vector<std::string> names;
  names.reserve(components().size());
  for (const auto& [key, worker] : components()) names.push_back(worker->name());
  return names;
}

std::string ThreadManager::structuralRefusal(const DCComponent& child, Change kind) const {
  std::string refusal = DCConfigurableComponent::structuralRefusal(child, kind);
  if (!refusal.empty() || kind == Change::Remove) return refusal;
  // Renamed or removed for good, a worker that tasks are configured for would leave
  // them without a worker at the next start, which then fails. Attached tasks count
  // too (tasks outside the tree, such as private ones).
  const auto* worker = dynamic_cast<const DCThread*>(&child);
  if (worker == nullptr) return {};
  const std::string workerName = worker->name();
  if (worker->numberOfTasks() != 0) {
    return "ERROR: thread " + workerName + " holds tasks";
  }
  const DCComponent* root = this;
  while (const auto* up = dynamic_cast<const DCComponent*>(root->owner())) root = up;
  std::string user;
  findTaskConfiguredFor(*root, workerName, user);
  if (!user.empty()) {
    return "ERROR: thread " + workerName + " is configured for task " + user;
  }
  return {};
}

void ThreadManager::findTaskConfiguredFor(const DCComponent& component,
                                          const std::string& workerName, std::string& user) {
  TreeLock::Shared lock;  // re-entered: the caller holds it exclusive
  const auto check = [&](const DCComponent* candidate) {
    const auto* task = dynamic_cast<const DCTask*>(candidate);
    if (task != nullptr && user.empty() && task->threadName() == workerName) {
      user = task->fullName();
    }
  };
  if (const auto* configurable = dynamic_cast<const DCConfigurableComponent*>(&component)) {
    check(configurable->defaultComponent());
  }
  for (const auto& [key, child] : component.components()) {
    if (!user.empty()) return;
    check(child);
    findTaskConfiguredFor(*child, workerName, user);
  }
}

ThreadManager& ThreadManager::stopProcessing() {
  // Each worker asks its tasks to stop before it stops itself, so a long slice begins to
  // wind down at once. Pinned, not under the tree lock: nothing here waits, but a worker
  // removed meanwhile must not be destroyed under the call.
  for (const ComponentRef& component : pinnedComponents()) {
    if (auto* worker = dynamic_cast<DCThread*>(component.get())) worker->stop(false);
  }
  return *this;
}

bool ThreadManager::waitForThreads(std::uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool allEnded = true;
  // Waiting holds pins, never the tree lock (a slice may need it to end).
  for (const ComponentRef& component : pinnedComponents()) {
    auto* worker = dynamic_cast<DCThread*>(component.get());
    if (worker == nullptr) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto budget = left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    allEnded = worker->waitForEnd(budget) && allEnded;
  }
  return allEnded;
}

}  // namespace Application
