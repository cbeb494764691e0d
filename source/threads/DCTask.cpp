#include "threads/DCTask.h"

#include <memory>
#include <random>
#include <stdexcept>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "platform/Strings.h"
#include "threads/DCThread.h"
#include "threads/TaskSchedule.h"
#include "threads/ThreadManager.h"

namespace Application {

namespace {

// A uniform value below n (0 for n 0). One engine per thread: commands on several
// threads may draw at once.
std::uint32_t randomBelow(std::uint32_t n) {
  if (n == 0) return 0;
  thread_local std::minstd_rand engine(std::random_device{}());
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine);
}

}  // namespace

DCTask::DCTask(const KeyLocation& location, DCObject* owner, const std::string& name,
               bool autoDelete, std::uint32_t properties, std::uint32_t visibilityLevel)
    : DCConfigurableComponent(location, owner, name, properties, visibilityLevel),
      autoDelete_(autoDelete) {}

DCTask::~DCTask() {
  try {
    detachFromThread();
  } catch (...) {
    // Nothing in detaching throws but allocation; a destructor reports nothing.
  }
}

DCTask& DCTask::initialize() {
  addParameter(std::make_unique<DCParameter>(
      kPriorityName, Unsigned, &priority_, mutableKeyLocation(),
      "Specifies how often this task should run", "1", DCParameter::kInstallerChangeable));
  // A task that a daemon has already put on its private worker has no choice of worker.
  if (owningThread() == nullptr) {
    const std::string threadDefault = defaultParameterValue(kThreadName);
    auto threadName = std::make_unique<DCPredefinedParameter>(
        kThreadName, String, &threadName_, mutableKeyLocation(),
        "Specifies on which thread to run from ThreadManager", threadDefault,
        DCParameter::kInstallerChangeable);
    threadNameParameter_ = threadName.get();
    refreshThreadNames();
    addParameter(std::move(threadName));
  }
  const std::string operationalDefault = defaultParameterValue(kOperationalName);
  addParameter(std::make_unique<DCParameter>(kOperationalName, Boolean, &operational_,
                                             mutableKeyLocation(), "enable or disable this task",
                                             operationalDefault, DCParameter::kOperatorChangeable));
  DCConfigurableComponent::initialize();
  return *this;
}

std::string DCTask::type() const { return "DCTask"; }

bool DCTask::isType(const std::string& name) const {
  return name == "DCTask" || DCConfigurableComponent::isType(name);
}

DCTask& DCTask::rename(const std::string& newName) {
  bool renamed = false;
  const auto renameTheTask = [&] {
    DCConfigurableComponent::rename(newName);
    renamed = true;
  };
  if (TaskSchedule* schedule = schedule_.load(std::memory_order_acquire)) {
    // The worker's schedule changes the name while the task is filed and not running, so
    // its slices never see a name half changed.
    schedule->rename(*this, newName, renameTheTask);
  }
  if (!renamed) renameTheTask();
  return *this;
}

DCTask& DCTask::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kPriorityName) {
    current_.store(randomBelow(priority()), std::memory_order_relaxed);
  } else if (parameter.name() == kThreadName) {
    bindToThread(threadName());
  }
  DCConfigurableComponent::parameterModified(parameter);
  return *this;
}

void DCTask::bindToThread(const std::string& name) {
  DCThread* current = owningThread();
  if (name == kNoThread) {
    if (current != nullptr && current->name() != kNoThread) current->detachTask(*this);
    return;
  }
  ThreadManager* manager = threadManager();
  // Pinned, not locked: attaching may wait for a running slice, which nobody does under
  // the tree lock. A removal of the worker meanwhile waits for the pin, then detaches
  // every task it holds, this one included.
  const ComponentRef pinned = manager != nullptr ? manager->findComponent(name) : ComponentRef();
  auto* worker = dynamic_cast<DCThread*>(pinned.get());
  if (worker == nullptr) {
    throw std::logic_error(kThreadNotFound);
  }
  if (current != nullptr && (current == worker || current->name() == worker->name())) {
    return;
  }
  // Detached, not removed: removing would destroy an auto-delete task under our feet.
  if (current != nullptr) current->detachTask(*this);
  worker->addTask(this);
  logSysError(kProgressLevel, "Thread %s will be used", worker->name().c_str());
}

std::string DCTask::modifyParameter(const std::string& name, const std::string& value,
                                    bool keepStore) {
  // The same worker name again re-attaches a task that its worker lost (the worker was
  // removed, or its tasks were removed, and perhaps added again): as designed an
  // unchanged value answers "OK" and does nothing.
  std::lock_guard<std::recursive_mutex> commands(commandLock());
  if (threadNameParameter_ != nullptr && Tessam::toUpper(name) == kThreadName &&
      value == threadName() && value != kNoThread) {
    DCThread* current = owningThread();
    if (current == nullptr || current->name() != value) {
      try {
        bindToThread(value);
      } catch (const std::exception& error) {
        return Tessam::format("ERROR: '%s' while changing to a new value %s :%s", kThreadName,
                              value.c_str(), error.what());
      }
    }
  }
  return DCConfigurableComponent::modifyParameter(name, value, keepStore);
}

std::string DCTask::verifyParameter(const DCParameter& parameter, const std::string& value) {
  if (parameter.name() == kThreadName) {
    if (value != kNoThread) {
      ThreadManager* manager = threadManager();
      if (manager == nullptr || manager->thread(value) == nullptr) return kNoSuchThread;
    }
    // Workers added since the list was last built are valid choices too.
    refreshThreadNames();
  }
  return DCConfigurableComponent::verifyParameter(parameter, value);
}

DCTask& DCTask::refreshParameterValues() {
  refreshThreadNames();
  DCConfigurableComponent::refreshParameterValues();
  return *this;
}

void DCTask::refreshThreadNames() {
  if (threadNameParameter_ == nullptr) return;
  threadNameParameter_->removeValues();
  threadNameParameter_->addValue(kNoThread);
  if (ThreadManager* manager = threadManager()) {
    for (const std::string& name : manager->threadNames()) {
      threadNameParameter_->addValue(name);
    }
  }
}

DCTask& DCTask::firstTimeSlice() { return *this; }

DCTask& DCTask::prepareToSuspend() { return *this; }

DCTask& DCTask::prepareToResume() { return *this; }

std::string DCTask::threadName() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return threadName_;
}

DCTask& DCTask::setPriority(std::uint32_t priority) {
  priority_.store(priority, std::memory_order_relaxed);
  current_.store(randomBelow(priority), std::memory_order_relaxed);
  return *this;
}

DCTask& DCTask::setMaxWakeUpTimes(std::uint32_t n) {
  maxWakeUpTimes_.store(n, std::memory_order_relaxed);
  return *this;
}

DCTask& DCTask::setCurrentWakeUp(std::uint32_t n) {
  currentWakeUp_.store(n, std::memory_order_relaxed);
  return *this;
}

DCTask& DCTask::resetCurrentWakeUp() { return setCurrentWakeUp(0); }

DCTask& DCTask::increaseCurrentWakeUp() {
  // The loop is the only regular writer: a plain load and store, no locked instruction.
  currentWakeUp_.store(currentWakeUp_.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
  return *this;
}

DCThread* DCTask::owningThread() const {
  const TaskSchedule* schedule = schedule_.load(std::memory_order_acquire);
  return schedule != nullptr ? schedule->worker() : nullptr;
}

DCTask& DCTask::requestStop() {
  stopRequested_.store(true, std::memory_order_release);
  return *this;
}

DCTask& DCTask::resetCurrent() {
  current_.store(0, std::memory_order_relaxed);
  return *this;
}

DCTask& DCTask::increaseCurrent() {
  current_.store(current_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return *this;
}

DCTask& DCTask::detachFromThread() {
  // Another thread may attach the task anew meanwhile; a task being destroyed is
  // detached until no worker holds it.
  for (TaskSchedule* schedule = schedule_.load(std::memory_order_acquire); schedule != nullptr;
       schedule = schedule_.load(std::memory_order_acquire)) {
    schedule->detach(*this);
    if (schedule_.load(std::memory_order_acquire) == schedule) break;  // not ours to clear
  }
  return *this;
}

void DCTask::prepareToDestroy() {
  detachFromThread();
  DCConfigurableComponent::prepareToDestroy();
}

ThreadManager* DCTask::threadManager() {
  return ThreadManager::installed();
}

}  // namespace Application
