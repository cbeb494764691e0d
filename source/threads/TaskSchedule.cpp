#include "threads/TaskSchedule.h"

#include <utility>

#include "threads/DCTask.h"

namespace Application {

void TaskSchedule::Destroy::operator()(DCTask* task) const { destroyTask(task); }

void TaskSchedule::destroyTask(DCTask* task) {
  task->prepareToDestroy();  // already detached: nothing left to wait for
  delete task;
}

TaskSchedule::TaskSchedule(DCThread* worker) : worker_(worker) {}

TaskSchedule::~TaskSchedule() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [fullName, task] : tasks_) untie(*task);
  tasks_.clear();
}

// ---------------------------------------------------------------------------------
// Changes of the map

void TaskSchedule::attach(DCTask& task) {
  for (;;) {
    std::unique_lock<std::mutex> lock(lock_);
    // A task belongs to one schedule at most: it is tied here only while no other holds
    // it, and under this lock, so two moves at once cannot file it twice.
    TaskSchedule* previous = nullptr;
    if (task.schedule_.compare_exchange_strong(previous, this, std::memory_order_acq_rel)) {
      // A stop asked of it concerned the worker it left; here it runs anew.
      task.stopRequested_.store(false, std::memory_order_release);
    } else if (previous != this) {
      lock.unlock();  // never two schedules' locks at once
      previous->detach(task);
      continue;
    }
    const std::string key = task.fullName();
    const auto occupant = [&] {
      const auto entry = tasks_.find(key);
      return entry != tasks_.end() && entry->second != &task ? entry : tasks_.end();
    };
    if (occupant() != tasks_.end()) {
      detachLocked(lock, occupant);
      continue;  // the lock may have been released meanwhile: look at everything again
    }
    const auto filed = findLocked(task);
    if (filed != tasks_.end()) {
      if (filed->first == key) return;
      eraseLocked(filed, false);  // filed under an older name: one entry, the current one
    }
    tasks_.emplace(key, &task);
    return;
  }
}

void TaskSchedule::detach(DCTask& task) {
  std::unique_lock<std::mutex> lock(lock_);
  if (task.schedule_.load(std::memory_order_acquire) != this) return;
  if (detachLocked(lock, [&] { return findLocked(task); }) == nullptr) {
    // Tied but not filed: an attach waiting for the task it replaces. It ties the task
    // again when it goes on; the later call wins.
    untie(task);
  }
}

TaskSchedule::OwnedTask TaskSchedule::remove(DCTask& task) {
  DCTask* taken = nullptr;
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (task.schedule_.load(std::memory_order_acquire) != this) return OwnedTask();
    taken = detachLocked(lock, [&] { return findLocked(task); });
  }
  return handBack(taken);
}

TaskSchedule::OwnedTask TaskSchedule::remove(const std::string& fullName) {
  DCTask* taken = nullptr;
  {
    std::unique_lock<std::mutex> lock(lock_);
    taken = detachLocked(lock, [&] { return tasks_.find(fullName); });
  }
  return handBack(taken);
}

std::vector<TaskSchedule::OwnedTask> TaskSchedule::removeAll() {
  std::vector<OwnedTask> handed;
  std::unique_lock<std::mutex> lock(lock_);
  while (DCTask* taken = detachLocked(lock, [&] { return tasks_.begin(); })) {
    if (OwnedTask owned = handBack(taken)) handed.push_back(std::move(owned));
  }
  return handed;  // destroyed by the caller, after the lock is released
}

void TaskSchedule::rename(DCTask& task, const std::string& newName,
                          const std::function<void()>& renameTheTask) {
  for (;;) {
    std::unique_lock<std::mutex> lock(lock_);
    const std::string oldKey = task.fullName();
    const auto entry = tasks_.find(oldKey);
    if (entry == tasks_.end() || entry->second != &task) {
      lock.unlock();
      if (renameTheTask) renameTheTask();  // not filed here: nothing to re-file
      return;
    }
    if (runsElsewhere(task)) {
      waitForSliceLocked(lock, task);
      continue;  // look again: the map may have changed while the slice ended
    }
    // The full name is the owner's full name, ":" and the own name.
    const std::string newKey = oldKey.substr(0, oldKey.size() - task.name().size()) + newName;
    const auto occupant = [&] {
      const auto other = tasks_.find(newKey);
      return other != tasks_.end() && other->second != &task ? other : tasks_.end();
    };
    if (occupant() != tasks_.end()) {
      detachLocked(lock, occupant);
      continue;
    }
    // The name changes while the task is filed and none of its slices runs, and the walk
    // cannot start one before it is re-filed. A failed rename leaves everything as it was.
    if (renameTheTask) renameTheTask();
    if (newKey == oldKey) return;
    eraseLocked(entry, false);
    tasks_.emplace(newKey, &task);
    return;
  }
}

void TaskSchedule::requestStop() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [fullName, task] : tasks_) task->requestStop();
}

// ---------------------------------------------------------------------------------
// Reading

DCTask* TaskSchedule::task(const std::string& fullName) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto entry = tasks_.find(fullName);
  return entry == tasks_.end() ? nullptr : entry->second;
}

std::size_t TaskSchedule::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}

std::vector<std::string> TaskSchedule::fullNames() const {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> guard(lock_);
  names.reserve(tasks_.size());
  for (const auto& entry : tasks_) names.push_back(entry.first);
  return names;
}

std::vector<TaskSchedule::Entry> TaskSchedule::entries() const {
  std::vector<Entry> entries;
  std::lock_guard<std::mutex> guard(lock_);
  entries.reserve(tasks_.size());
  for (const auto& [fullName, task] : tasks_) {
    // Renames happen under this lock: the own name matches the key.
    entries.push_back(Entry{fullName, task->name(), task->isOperational()});
  }
  return entries;
}

std::string TaskSchedule::runningTask() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ != nullptr ? running_->fullName() : std::string();
}

// ---------------------------------------------------------------------------------
// The walk

void TaskSchedule::beginPass(Pass kind) {
  std::lock_guard<std::mutex> guard(lock_);
  pass_ = kind;
  inPass_ = true;
  started_ = false;
  positionErased_ = false;
}

TaskSchedule::Slice TaskSchedule::beginSlice(bool endingPrevious) {
  Slice slice;
  std::unique_lock<std::mutex> lock(lock_);
  if (endingPrevious) endSliceLocked();
  if (!inPass_) return slice;
  // The entry of the task handed out last is still valid unless it was erased (taken
  // out or renamed); then the walk goes on with the first name after it, which is the
  // same place in the order.
  auto entry = !started_        ? tasks_.begin()
               : positionErased_ ? tasks_.upper_bound(resumeKey_)
                                 : std::next(position_);
  for (; entry != tasks_.end(); ++entry) {
    DCTask& task = *entry->second;
    // Passed over with their counters as they are: tasks switched off, and tasks asked
    // to stop, so that whoever waits for their slice to end is not kept waiting by the
    // next one.
    if (!task.isOperational() || task.isStopRequested()) continue;
    if (pass_ == Pass::Ordinary) {
      if (task.currentTimeSlice() < task.priority()) {
        task.increaseCurrent();
        continue;
      }
      const std::uint32_t maxRuns = task.maxWakeUpTimes();
      if (maxRuns != 0 && task.currentWakeUp() >= maxRuns) {
        inPass_ = false;  // the pass ends here
        // Not running (no slice runs between two steps), so nothing is waited for.
        const std::string key = entry->first;
        DCTask* const expired = &task;
        slice.expired = handBack(detachLocked(lock, [&] {
          const auto at = tasks_.find(key);
          return at != tasks_.end() && at->second == expired ? at : tasks_.end();
        }));
        return slice;
      }
      task.increaseCurrentWakeUp();
      task.resetCurrent();
    }
    started_ = true;
    position_ = entry;
    positionErased_ = false;
    running_ = &task;
    walker_ = std::this_thread::get_id();
    slice.task = &task;
    return slice;
  }
  inPass_ = false;
  return slice;
}

void TaskSchedule::endSlice() {
  std::lock_guard<std::mutex> guard(lock_);
  endSliceLocked();
}

void TaskSchedule::endSliceLocked() {
  running_ = nullptr;
  walker_ = std::thread::id();
  if (waiters_ > 0) sliceEnded_.notify_all();
}

// ---------------------------------------------------------------------------------
// Under the lock

DCTask* TaskSchedule::detachLocked(std::unique_lock<std::mutex>& lock, const Locate& locate) {
  for (;;) {
    const auto entry = locate();
    if (entry == tasks_.end()) return nullptr;
    DCTask& task = *entry->second;
    // Asked before the wait: a long slice sees it and ends early.
    task.requestStop();
    if (runsElsewhere(task)) {
      waitForSliceLocked(lock, task);
      continue;  // locate again: the entry may be gone or hold another task now
    }
    eraseLocked(entry, true);
    return &task;
  }
}

void TaskSchedule::eraseLocked(TaskMap::iterator entry, bool leaving) {
  if (started_ && !positionErased_ && entry == position_) {
    resumeKey_ = entry->first;
    positionErased_ = true;
  }
  DCTask& task = *entry->second;
  tasks_.erase(entry);
  if (leaving) untie(task);
}

TaskSchedule::TaskMap::iterator TaskSchedule::findLocked(const DCTask& task) {
  auto entry = tasks_.find(task.fullName());
  if (entry != tasks_.end() && entry->second == &task) return entry;
  // Filed under an older name (an owner renamed since): look for the pointer.
  for (entry = tasks_.begin(); entry != tasks_.end(); ++entry) {
    if (entry->second == &task) return entry;
  }
  return tasks_.end();
}

bool TaskSchedule::runsElsewhere(const DCTask& task) const {
  return running_ == &task && walker_ != std::this_thread::get_id();
}

void TaskSchedule::waitForSliceLocked(std::unique_lock<std::mutex>& lock, const DCTask& task) {
  ++waiters_;
  sliceEnded_.wait(lock, [&] { return !runsElsewhere(task); });
  --waiters_;
}

void TaskSchedule::untie(DCTask& task) {
  // Only from this schedule: a task tied elsewhere meanwhile stays there.
  TaskSchedule* expected = this;
  task.schedule_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

TaskSchedule::OwnedTask TaskSchedule::handBack(DCTask* task) {
  return OwnedTask(task != nullptr && task->isAutoDeleteTask() ? task : nullptr);
}

}  // namespace Application
