#include "threads/DCThread.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "platform/EventSemaphore.h"
#include "platform/Strings.h"
#include "threads/DCTask.h"
#include "threads/ThreadImplementation.h"

namespace Application {

namespace {

constexpr const char* kPriorityLevelName = "PRIORITY LEVEL";
constexpr const char* kMaxSleepTimeName = "MAX SLEEP TIME";
constexpr const char* kExitAfterExceptionName = "EXIT AFTER EXCEPTION";
constexpr const char* kPriorityLevels[] = {"NO CHANGE", "ABOVE NORMAL", "BELOW NORMAL",
                                           "HIGHEST",   "IDLE",         "LOWEST",
                                           "NORMAL",    "TIME CRITICAL"};

constexpr const char* kAdministratorOnlyReply =
    "ERROR: this command can only be issued by administrator";

constexpr const char* kTasksTable = "TASKS";
constexpr const char* kStatisticsTable = "STATISTICS";

// The wait for the start signal looks at the running flag this often, so that a worker
// stopped before start-up completed still ends (an event cannot be woken per waiter).
constexpr std::uint32_t kStartSignalPollMilliseconds = 20;

bool startsWith(std::string_view line, std::string_view word) {
  return line.compare(0, word.size(), word) == 0;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

DCThread::DCThread(const KeyLocation& location, DCObject* owner, const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kOperatorLevel) {}

DCThread::~DCThread() {
  try {
    stop(true);
  } catch (...) {
    // A destructor reports nothing; the thread object below joins the loop anyway.
  }
  try {
    removeTasks();
  } catch (...) {
  }
  implementation_.reset();
}

DCThread& DCThread::initialize() {
  DCConfigurableComponent::initialize();

  const std::string levelDefault = defaultParameterValue(kPriorityLevelName);
  auto level = std::make_unique<DCPredefinedParameter>(
      kPriorityLevelName, String, &priorityLevel_, mutableKeyLocation(),
      "Priority level of the thread", levelDefault, DCParameter::kInstallerChangeable);
  for (const char* value : kPriorityLevels) {
    level->addValue(value);
  }
  addParameter(level.release());

  const std::string sleepDefault = defaultParameterValue(kMaxSleepTimeName);
  addParameter(new DCParameter(kMaxSleepTimeName, Unsigned, &maxSleepTime_, mutableKeyLocation(),
                               "in us. Thread will not sleep longer than this time.",
                               sleepDefault, DCParameter::kInstallerChangeable));

  const std::string exitDefault = defaultParameterValue(kExitAfterExceptionName);
  addParameter(new DCParameter(kExitAfterExceptionName, Boolean, &exitAfterException_,
                               mutableKeyLocation(),
                               "Specifies whether thread should exit when exception encountered.",
                               exitDefault, DCParameter::kInstallerChangeable));
  return *this;
}

std::string DCThread::type() const { return "DCThread"; }

bool DCThread::isType(const std::string& name) const {
  return name == "DCThread" || DCConfigurableComponent::isType(name);
}

DCThread& DCThread::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kPriorityLevelName) {
    const std::string level = priorityLevel();
    ThreadImplementation::checkPriority(level);
    if (implementation_ != nullptr) {
      implementation_->setPriority(level);
    }
  }
  DCConfigurableComponent::parameterModified(parameter);
  return *this;
}

std::string DCThread::priorityLevel() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return priorityLevel_;
}

// ---------------------------------------------------------------------------------
// Commands and tables

std::string DCThread::processInput(const std::string& command, std::uint32_t accessLevel,
                                   const std::string& userName) {
  const std::string line = Tessam::toUpper(command);
  // The argument of REMOVE TASK is a full name, which holds ":" for every task in the
  // tree; routed as a path it would never reach this worker. A worker holds no
  // subcomponents, so nothing is lost by matching it first.
  if (isNotLastComponent(command) && !startsWith(line, kRemoveTaskCommand)) {
    return DCConfigurableComponent::processInput(command, accessLevel, userName);
  }
  if (startsWith(line, kTasksCommand)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    return tasksReply();
  }
  if (startsWith(line, kSuspendCommand)) {
    if (accessLevel < kAdministratorLevel) return kAdministratorOnlyReply;
    suspend();
    return Tessam::format("Thread %s suspended", name().c_str());
  }
  if (startsWith(line, kResumeCommand)) {
    if (accessLevel < kAdministratorLevel) return kAdministratorOnlyReply;
    resume();
    return Tessam::format("Thread %s resumed", name().c_str());
  }
  if (startsWith(line, kRemoveTaskCommand)) {
    if (accessLevel < kAdministratorLevel) return kAdministratorOnlyReply;
    // The command word and the blank after it are 12 characters.
    const std::string taskName = line.size() > 12 ? Tessam::strip(line.substr(12)) : "";
    removeTask(taskName);
    return Tessam::format("Task %s removed from thread %s", taskName.c_str(), name().c_str());
  }
  if (startsWith(line, kRemoveAllTasksCommand)) {
    if (accessLevel < kAdministratorLevel) return kAdministratorOnlyReply;
    removeTasks();
    return Tessam::format("All Tasks removed from thread %s", name().c_str());
  }
  return DCConfigurableComponent::processInput(command, accessLevel, userName);
}

std::string DCThread::tasksReply() const {
  std::string reply;
  std::lock_guard<std::mutex> guard(tasksLock_);
  for (const auto& [fullName, task] : tasks_) {
    reply += task->name();  // renames happen under this lock
    reply += "\r\n";
  }
  return reply;
}

bool DCThread::canRemovePermanently() const {
  return numberOfTasks() == 0 && DCConfigurableComponent::canRemovePermanently();
}

std::string DCThread::getDisplayTableNames() const {
  return std::string(kTasksTable) + "\n" + kStatisticsTable;
}

std::string DCThread::getDisplayTableColumns(const std::string& table) const {
  if (table == kTasksTable) return "\"Task name\" \"Operational\"";
  if (table == kStatisticsTable) return "\"Parameter\" \"Value\"";
  return {};
}

std::string DCThread::getDisplayTableData(const std::string& table, std::uint32_t first,
                                          std::uint32_t last) const {
  std::vector<std::string> records;
  if (table == kTasksTable) {
    std::lock_guard<std::mutex> guard(tasksLock_);
    records.reserve(tasks_.size());
    for (const auto& [fullName, task] : tasks_) {
      records.push_back(quoted(fullName) + " " + quoted(task->isOperational() ? "Yes" : "No"));
    }
  } else if (table == kStatisticsTable) {
    const std::pair<const char*, std::uint32_t> statistics[] = {
        {"Time since start (ms)", timeSinceStart()},
        {"User time (ms)", userTime()},
        {"Kernel time (ms)", kernelTime()},
        {"Loop count", loopsCount()},
        {"Thread id", id()},
    };
    for (const auto& [label, value] : statistics) {
      records.push_back(quoted(label) + " " + quoted(std::to_string(value)));
    }
  }
  return tableRecords(records, first, last);
}

std::string DCThread::tableRecords(const std::vector<std::string>& records, std::uint32_t first,
                                   std::uint32_t last) const {
  std::string reply;
  for (std::size_t number = 1; number <= records.size(); ++number) {
    if (number < first || (last != 0 && number > last)) continue;
    if (!reply.empty()) reply += "\n";
    reply += records[number - 1];
  }
  return reply;
}

// ---------------------------------------------------------------------------------
// The OS thread

DCThread& DCThread::setThread(std::unique_ptr<ThreadImplementation> implementation) {
  if (started_.load(std::memory_order_acquire)) {
    throw std::logic_error("cannot replace the thread of running worker " + name());
  }
  implementation_ = std::move(implementation);
  return *this;
}

DCThread& DCThread::start(Tessam::EventSemaphore* startSignal) {
  if (implementation_ == nullptr) {
    throw std::logic_error("cannot start worker " + name() + ": no thread implementation");
  }
  if (started_.exchange(true, std::memory_order_acq_rel)) {
    throw std::logic_error("cannot start worker " + name() + " twice");
  }
  startSignal_ = startSignal;
  // A private worker starts before its parameters are loaded; its level then applies
  // when "PRIORITY LEVEL" is loaded.
  const std::string level = priorityLevel();
  if (!level.empty()) implementation_->setPriority(level);
  // Set here, not by the loop: a stop() that comes before the new thread runs must win.
  running_.store(true, std::memory_order_release);
  try {
    implementation_->start(*this);
  } catch (...) {
    running_.store(false, std::memory_order_release);
    throw;
  }
  return *this;
}

DCThread& DCThread::stop(bool wait) {
  running_.store(false, std::memory_order_release);
  if (implementation_ != nullptr) {
    implementation_->stop(wait);  // cuts the sleep short
    if (wait) {
      implementation_->wait(ThreadImplementation::kNoTimeOut);  // not on the own thread
    }
  }
  return *this;
}

bool DCThread::waitForEnd(std::uint32_t milliseconds) {
  return implementation_ == nullptr || implementation_->wait(milliseconds);
}

DCThread& DCThread::suspend() {
  suspended_.store(true, std::memory_order_release);
  return *this;
}

DCThread& DCThread::resume() {
  suspended_.store(false, std::memory_order_release);
  return *this;
}

DCThread& DCThread::setMaxSleepTime(std::uint32_t microseconds) {
  maxSleepTime_.store(microseconds, std::memory_order_relaxed);
  return *this;
}

std::uint32_t DCThread::id() const {
  return implementation_ != nullptr ? implementation_->id() : 0;
}

std::uint32_t DCThread::timeSinceStart() const {
  return implementation_ != nullptr ? implementation_->timeSinceStart() : 0;
}

std::uint32_t DCThread::userTime() const {
  return implementation_ != nullptr ? implementation_->userTime() : 0;
}

std::uint32_t DCThread::kernelTime() const {
  return implementation_ != nullptr ? implementation_->kernelTime() : 0;
}

DCThread& DCThread::setPriority(const std::string& level) {
  ThreadImplementation::checkPriority(level);
  if (implementation_ != nullptr) {
    implementation_->setPriority(level);
  }
  return *this;
}

bool DCThread::onOwnThread() const {
  return implementation_ != nullptr && implementation_->isCurrentThread();
}

// ---------------------------------------------------------------------------------
// The loop

void DCThread::threadFunction() {
  try {
    if (startSignal_ != nullptr) {
      while (running_.load(std::memory_order_acquire) &&
             !startSignal_->wait(kStartSignalPollMilliseconds)) {
      }
    }
    if (running_.load(std::memory_order_acquire) && !isSuspended()) {
      runPass(true);
    }
    while (running_.load(std::memory_order_acquire)) {
      if (!isSuspended() && !runPass(false)) {
        // A failed slice ends the pass uncounted; the next one starts from the first task
        // after the sleep.
        if (running_.load(std::memory_order_acquire)) implementation_->sleep(maxSleepTime());
        continue;
      }
      loopsCount_.fetch_add(1, std::memory_order_relaxed);
      if (running_.load(std::memory_order_acquire)) implementation_->sleep(maxSleepTime());
    }
  } catch (const std::exception& e) {
    reportLoopFailure(e.what());
  } catch (...) {
    reportLoopFailure(kUnknownExceptionText);
  }
  running_.store(false, std::memory_order_release);
}

void DCThread::reportLoopFailure(const char* text) noexcept {
  try {
    logError(10, text);
  } catch (...) {
    // The log itself failed; the loop ends all the same.
  }
}

bool DCThread::runPass(bool firstPass) {
  std::unique_lock<std::mutex> lock(tasksLock_);
  auto entry = tasks_.begin();
  while (entry != tasks_.end() && running_.load(std::memory_order_acquire)) {
    DCTask* task = entry->second;
    if (!task->isOperational()) {
      ++entry;  // passed over; its counters stay as they are
      continue;
    }
    if (!firstPass) {
      if (task->currentTimeSlice() < task->priority()) {
        task->increaseCurrent();
        ++entry;
        continue;
      }
      const std::uint32_t maxRuns = task->maxWakeUpTimes();
      if (maxRuns != 0 && task->currentWakeUp() >= maxRuns) {
        DCTask* destroy = eraseEntry(entry);
        lock.unlock();
        if (destroy != nullptr) destroyTask(destroy);
        return true;  // the pass ends here
      }
      task->increaseCurrentWakeUp();
      task->resetCurrent();
    }

    runningTask_ = task;
    walkPosition_ = entry;
    walkPositionErased_ = false;
    lock.unlock();
    bool failed = false;
    bool keepRunning = true;
    try {
      try {
        if (firstPass) {
          task->firstTimeSlice();
        } else {
          task->timeSlice();
        }
      } catch (const std::exception& e) {
        failed = true;
        keepRunning = handleException(e);
      } catch (...) {
        failed = true;
        keepRunning = handleException();
      }
    } catch (...) {
      // The handler failed as well (its log could not be written): the slice is over all
      // the same, or every later detach of the task would wait for it forever.
      lock.lock();
      runningTask_ = nullptr;
      if (waiters_ > 0) sliceEnded_.notify_all();
      throw;
    }
    lock.lock();
    runningTask_ = nullptr;
    if (waiters_ > 0) sliceEnded_.notify_all();

    if (failed) {
      // A stop() meanwhile wins over a handler that wants to go on.
      if (!keepRunning) running_.store(false, std::memory_order_release);
      if (!firstPass) return false;
    }
    // The map may have changed during the slice. The entry of the task just run is still
    // valid unless it was erased (a detach or a rename); then the walk goes on with the
    // first name after it, which is the same place in the order.
    entry = walkPositionErased_ ? tasks_.upper_bound(resumeKey_) : std::next(entry);
  }
  return true;
}

bool DCThread::handleException() {
  if (exitAfterException()) return false;
  logError(10, kUnknownExceptionText);
  return true;
}

bool DCThread::handleException(const std::exception& exception) {
  if (exitAfterException()) return false;
  logError(10, exception.what());
  return true;
}

// ---------------------------------------------------------------------------------
// The task map

void DCThread::waitForSlice(std::unique_lock<std::mutex>& lock, const DCTask* task) {
  if (runningTask_ != task || onOwnThread()) return;
  ++waiters_;
  sliceEnded_.wait(lock, [&] { return runningTask_ != task; });
  --waiters_;
}

DCThread::TaskMap::iterator DCThread::findEntry(const DCTask* task) {
  auto entry = tasks_.find(task->fullName());
  if (entry != tasks_.end() && entry->second == task) return entry;
  // Filed under an older name (an owner renamed since): look for the pointer.
  for (entry = tasks_.begin(); entry != tasks_.end(); ++entry) {
    if (entry->second == task) return entry;
  }
  return tasks_.end();
}

DCTask* DCThread::eraseEntry(TaskMap::iterator entry) {
  DCTask* task = entry->second;
  if (runningTask_ != nullptr && !walkPositionErased_ && entry == walkPosition_) {
    resumeKey_ = entry->first;
    walkPositionErased_ = true;
  }
  tasks_.erase(entry);
  DCThread* expected = this;
  task->owningThread_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  return task->isAutoDeleteTask() ? task : nullptr;
}

void DCThread::destroyTask(DCTask* task) {
  task->prepareToDestroy();  // already detached: nothing left to wait for
  delete task;
}

DCThread& DCThread::addTask(DCTask* task) {
  if (task == nullptr) {
    throw std::invalid_argument("cannot add a null task to worker " + name());
  }
  for (;;) {
    std::unique_lock<std::mutex> lock(tasksLock_);
    const std::string key = task->fullName();
    auto entry = tasks_.find(key);
    if (entry != tasks_.end() && entry->second != task && runningTask_ == entry->second &&
        !onOwnThread()) {
      waitForSlice(lock, entry->second);  // the task it replaces must not be running
      continue;                           // the map may have changed meanwhile
    }
    // A task belongs to at most one worker: it is tied to this one only while no other
    // holds it, and under this worker's lock, so two moves at once cannot file it twice.
    DCThread* previous = nullptr;
    if (!task->owningThread_.compare_exchange_strong(previous, this,
                                                     std::memory_order_acq_rel) &&
        previous != this) {
      lock.unlock();
      previous->detachTask(*task);
      continue;
    }
    if (previous == this) {
      // Already here, perhaps under an older name: keep one entry, under the current one.
      for (auto old = tasks_.begin(); old != tasks_.end(); ++old) {
        if (old->second == task && old->first != key) {
          if (runningTask_ != nullptr && !walkPositionErased_ && old == walkPosition_) {
            resumeKey_ = old->first;
            walkPositionErased_ = true;
          }
          tasks_.erase(old);
          break;
        }
      }
    }
    if (entry == tasks_.end()) {
      tasks_.emplace(key, task);
    } else if (entry->second != task) {
      DCTask* replaced = entry->second;
      DCThread* expected = this;
      replaced->owningThread_.compare_exchange_strong(expected, nullptr,
                                                      std::memory_order_acq_rel);
      entry->second = task;
    }
    return *this;
  }
}

DCThread& DCThread::removeTask(DCTask* task) {
  if (task == nullptr) return *this;
  DCTask* destroy = nullptr;
  {
    std::unique_lock<std::mutex> lock(tasksLock_);
    waitForSlice(lock, task);
    const auto entry = findEntry(task);
    if (entry != tasks_.end()) destroy = eraseEntry(entry);
  }
  if (destroy != nullptr) destroyTask(destroy);
  return *this;
}

DCThread& DCThread::removeTask(const std::string& fullName) {
  DCTask* destroy = nullptr;
  {
    std::unique_lock<std::mutex> lock(tasksLock_);
    for (;;) {
      const auto entry = tasks_.find(fullName);
      if (entry == tasks_.end()) return *this;
      DCTask* task = entry->second;
      if (runningTask_ == task && !onOwnThread()) {
        waitForSlice(lock, task);
        continue;  // look again: the entry may be gone or hold another task now
      }
      destroy = eraseEntry(entry);
      break;
    }
  }
  if (destroy != nullptr) destroyTask(destroy);
  return *this;
}

DCThread& DCThread::removeTasks() {
  std::vector<DCTask*> destroy;
  {
    std::unique_lock<std::mutex> lock(tasksLock_);
    while (!tasks_.empty()) {
      const auto entry = tasks_.begin();
      if (runningTask_ == entry->second && !onOwnThread()) {
        waitForSlice(lock, entry->second);
        continue;
      }
      if (DCTask* task = eraseEntry(entry)) destroy.push_back(task);
    }
  }
  for (DCTask* task : destroy) destroyTask(task);
  return *this;
}

void DCThread::detachTask(DCTask& task) {
  std::unique_lock<std::mutex> lock(tasksLock_);
  if (task.owningThread_.load(std::memory_order_acquire) != this) return;
  waitForSlice(lock, &task);
  const auto entry = findEntry(&task);
  if (entry != tasks_.end()) {
    eraseEntry(entry);  // never destroys here: the caller still uses the task
  } else {
    DCThread* expected = this;
    task.owningThread_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

DCTask* DCThread::task(const std::string& fullName) const {
  std::lock_guard<std::mutex> guard(tasksLock_);
  const auto entry = tasks_.find(fullName);
  return entry == tasks_.end() ? nullptr : entry->second;
}

DCThread& DCThread::renameTask(DCTask* task, const std::string& newName) {
  if (task != nullptr) renameTask(*task, newName, nullptr);
  return *this;
}

void DCThread::renameTask(DCTask& task, const std::string& newName,
                          const std::function<void()>& renameTheTask) {
  std::unique_lock<std::mutex> lock(tasksLock_);
  const auto entry = tasks_.find(task.fullName());
  if (entry == tasks_.end() || entry->second != &task) {
    lock.unlock();
    if (renameTheTask) renameTheTask();  // not filed here: nothing to re-file
    return;
  }
  waitForSlice(lock, &task);
  // Look again: the map may have changed while the slice ended.
  const std::string oldKey = task.fullName();
  auto current = tasks_.find(oldKey);
  if (current == tasks_.end() || current->second != &task) {
    lock.unlock();
    if (renameTheTask) renameTheTask();
    return;
  }
  // The full name is the owner's full name, ":" and the own name.
  const std::string newKey = oldKey.substr(0, oldKey.size() - task.name().size()) + newName;
  // The name changes while the task is filed and none of its slices runs, and the loop
  // cannot start one before it is re-filed. A failed rename leaves everything as it was.
  if (renameTheTask) renameTheTask();
  if (newKey == oldKey) return;
  if (runningTask_ != nullptr && !walkPositionErased_ && current == walkPosition_) {
    resumeKey_ = oldKey;
    walkPositionErased_ = true;
  }
  tasks_.erase(current);
  auto [target, inserted] = tasks_.try_emplace(newKey, &task);
  if (!inserted && target->second != &task) {
    DCTask* replaced = target->second;
    DCThread* expected = this;
    replaced->owningThread_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    target->second = &task;
  }
}

std::size_t DCThread::numberOfTasks() const {
  std::lock_guard<std::mutex> guard(tasksLock_);
  return tasks_.size();
}

std::vector<std::string> DCThread::taskNames() const {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> guard(tasksLock_);
  names.reserve(tasks_.size());
  for (const auto& entry : tasks_) names.push_back(entry.first);
  return names;
}

}  // namespace Application
