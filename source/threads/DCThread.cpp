#include "threads/DCThread.h"

#include <memory>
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

using Tessam::startsWith;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Ends the running slice when the pass is left by any way, unless the next step of the
// walk ends it (beginSlice with endingPrevious).
class SliceEnd {
 public:
  explicit SliceEnd(TaskSchedule& schedule) : schedule_(schedule) {}
  ~SliceEnd() {
    if (open) schedule_.endSlice();
  }
  SliceEnd(const SliceEnd&) = delete;
  SliceEnd& operator=(const SliceEnd&) = delete;

  bool open = false;  // a slice was handed out and not ended yet

 private:
  TaskSchedule& schedule_;
};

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
  addParameter(std::move(level));

  const std::string sleepDefault = defaultParameterValue(kMaxSleepTimeName);
  addParameter(std::make_unique<DCParameter>(kMaxSleepTimeName, Unsigned, &maxSleepTime_,
                                             mutableKeyLocation(),
                                             "in us. Thread will not sleep longer than this time.",
                                             sleepDefault, DCParameter::kInstallerChangeable));

  const std::string exitDefault = defaultParameterValue(kExitAfterExceptionName);
  addParameter(std::make_unique<DCParameter>(kExitAfterExceptionName, Boolean, &exitAfterException_,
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

std::vector<DCComponent::CommandEntry> DCThread::commandEntries() const {
  return withOwnCommands(
      DCConfigurableComponent::commandEntries(),
      {
          {kTasksCommand, kOperatorLevel, "TASKS", "TASKS",
           "the names of the tasks on this worker, one a line"},
          {kSuspendCommand, kAdministratorLevel, "SUSPEND", "SUSPEND",
           "suspends the worker: its tasks get no time slices until RESUME"},
          {kResumeCommand, kAdministratorLevel, "RESUME", "RESUME",
           "lets a suspended worker give time slices again"},
          {kRemoveTaskCommand, kAdministratorLevel, "REMOVE TASK <full task name>",
           "REMOVE TASK ZEDAZUVO MANAGER:HOURLY RESTART",
           "detaches a task from this worker (it stays in the tree; an automatic one goes)"},
          {kRemoveAllTasksCommand, kAdministratorLevel, "REMOVE ALL TASKS", "REMOVE ALL TASKS",
           "detaches every task from this worker"},
      });
}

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
  for (const TaskSchedule::Entry& entry : schedule_.entries()) {
    reply += entry.name;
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
    for (const TaskSchedule::Entry& entry : schedule_.entries()) {
      records.push_back(quoted(entry.fullName) + " " + quoted(entry.operational ? "Yes" : "No"));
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
  // First, so that a slice running now sees it and the loop's end is not held up by it.
  schedule_.requestStop();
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
    logError(kExceptionLevel, text);
  } catch (...) {
    // The log itself failed; the loop ends all the same.
  }
}

bool DCThread::runPass(bool firstPass) {
  schedule_.beginPass(firstPass ? TaskSchedule::Pass::First : TaskSchedule::Pass::Ordinary);
  // The slice is over however the pass is left (a handler whose log fails throws), or
  // every later detach of the task would wait for it forever. Between two slices the
  // walk ends one and begins the next under one lock.
  SliceEnd end(schedule_);
  while (running_.load(std::memory_order_acquire)) {
    // An expired auto-delete task goes with `slice`, outside the schedule's lock.
    TaskSchedule::Slice slice = schedule_.beginSlice(end.open);
    end.open = slice.task != nullptr;
    if (slice.task == nullptr) return true;  // the pass is over
    bool failed = false;
    bool keepRunning = true;
    {
      try {
        if (firstPass) {
          slice.task->firstTimeSlice();
        } else {
          slice.task->timeSlice();
        }
      } catch (const std::exception& e) {
        failed = true;
        keepRunning = handleException(e);
      } catch (...) {
        failed = true;
        keepRunning = handleException();
      }
    }
    if (failed) {
      // A stop() meanwhile wins over a handler that wants to go on.
      if (!keepRunning) running_.store(false, std::memory_order_release);
      if (!firstPass) return false;
    }
  }
  return true;
}

bool DCThread::handleException() {
  if (exitAfterException()) return false;
  logError(kExceptionLevel, kUnknownExceptionText);
  return true;
}

bool DCThread::handleException(const std::exception& exception) {
  if (exitAfterException()) return false;
  logError(kExceptionLevel, exception.what());
  return true;
}

// ---------------------------------------------------------------------------------
// The tasks: kept by the schedule

DCThread& DCThread::addTask(DCTask* task) {
  if (task == nullptr) {
    throw std::invalid_argument("cannot add a null task to worker " + name());
  }
  schedule_.attach(*task);
  return *this;
}

DCThread& DCThread::removeTask(DCTask* task) {
  if (task != nullptr) schedule_.remove(*task);  // an auto-delete task goes with the result
  return *this;
}

DCThread& DCThread::removeTask(const std::string& fullName) {
  schedule_.remove(fullName);
  return *this;
}

DCThread& DCThread::removeTasks() {
  schedule_.removeAll();
  return *this;
}

DCThread& DCThread::detachTask(DCTask& task) {
  schedule_.detach(task);
  return *this;
}

DCTask* DCThread::task(const std::string& fullName) const { return schedule_.task(fullName); }

DCThread& DCThread::renameTask(DCTask* task, const std::string& newName) {
  if (task != nullptr) schedule_.rename(*task, newName, nullptr);
  return *this;
}

std::size_t DCThread::numberOfTasks() const { return schedule_.size(); }

std::vector<std::string> DCThread::taskNames() const { return schedule_.fullNames(); }

std::string DCThread::runningTaskName() const { return schedule_.runningTask(); }

}  // namespace Application
