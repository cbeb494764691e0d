#ifndef SOURCE_THREADS_DCTASK_H
#define SOURCE_THREADS_DCTASK_H

// The base of every unit of periodic work: a configurable component that a worker
// (DCThread) calls in time slices. "THREAD NAME" names the worker of the application's
// thread manager it runs on ("NULL": none), "TASK PRIORITY" the number of passes it
// sits out between two slices, "OPERATIONAL" whether it runs at all. Subclasses put
// their work into timeSlice().
//
// Threads: timeSlice() and firstTimeSlice() run on the owning worker's thread. Commands
// (parameter changes, renames, detaching) run on other threads meanwhile; the numbers
// the worker reads are atomics, and only the worker's TaskSchedule ties and unties the
// task, under its own lock, waiting for a running slice to end. A slice that takes long
// looks at isStopRequested() now and then and returns early once it is set: whoever
// takes the task off its worker or stops the worker sets it before waiting.
//
// Destruction: a task detaches itself from its worker before it is destroyed. Removal
// from the tree (DCComponent::removeComponent and removePermanently) and the worker's
// own removal of auto-delete tasks do so through prepareToDestroy(), while the object is
// still whole. The destructor detaches too, but by then the derived parts are gone and
// the worker might just have started a slice: code that destroys a task directly
// should call detachFromThread() first.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "components/DCConfigurableComponent.h"

namespace Application {

class DCThread;
class DCPredefinedParameter;
class TaskSchedule;
class ThreadManager;

class DCTask : public DCConfigurableComponent {
 public:
  static constexpr const char* kPriorityName = "TASK PRIORITY";
  static constexpr const char* kThreadName = "THREAD NAME";
  static constexpr const char* kOperationalName = "OPERATIONAL";
  static constexpr const char* kNoThread = "NULL";
  static constexpr const char* kThreadNotFound = "Thread can not be found in ThreadManager.";
  static constexpr const char* kNoSuchThread = "non existing thread name specified";

  // autoDelete: the worker destroys the task when it detaches it. owner: not owned.
  DCTask(const KeyLocation& location, DCObject* owner, const std::string& name,
         bool autoDelete = false, std::uint32_t properties = 2,
         std::uint32_t visibilityLevel = 10);
  // Detaches from the worker (never destroyed a second time). See the header comment.
  ~DCTask() override;

  // Adds "TASK PRIORITY", "THREAD NAME" (only when no worker holds the task yet) and
  // "OPERATIONAL"; loading "THREAD NAME" attaches the task. Then the base initialize.
  DCTask& initialize() override;
  std::string type() const override;  // "DCTask"
  bool isType(const std::string& name) const override;
  // Re-files the task on its worker under the new full name, then the base rename.
  DCTask& rename(const std::string& newName) override;
  // "TASK PRIORITY" draws a new start counter; "THREAD NAME" moves the task (throws
  // std::logic_error "Thread can not be found in ThreadManager." for an unknown worker)
  // or detaches it ("NULL"); then the base behaviour.
  DCTask& parameterModified(DCParameter& parameter) override;
  // As designed, and: the current "THREAD NAME" again attaches a task that is not on
  // that worker (its worker was removed and added again).
  std::string modifyParameter(const std::string& name, const std::string& value,
                              bool keepStore) override;
  // "THREAD NAME" other than "NULL" must name a worker of the thread manager:
  // "non existing thread name specified" otherwise.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  // Rebuilds the allowed "THREAD NAME" values: "NULL", then the thread manager's workers.
  DCTask& refreshParameterValues() override;

  // Own operations, in this order.
  // One unit of work, on the worker's thread.
  virtual DCTask& timeSlice() = 0;
  // Called once, in the worker's first pass, when the task was attached before it.
  virtual DCTask& firstTimeSlice();
  // Nothing here; nothing in the system calls them.
  virtual DCTask& prepareToSuspend();
  virtual DCTask& prepareToResume();

  std::uint32_t priority() const { return priority_.load(std::memory_order_relaxed); }
  // Passes sat out since the last time slice.
  std::uint32_t currentTimeSlice() const { return current_.load(std::memory_order_relaxed); }
  // The worker the task is attached to, or null. May change at any time from another
  // thread; the worker itself stays alive while it holds the task.
  DCThread* owningThread() const;
  bool isOperational() const { return operational_.load(std::memory_order_relaxed); }
  bool isAutoDeleteTask() const { return autoDelete_; }
  std::uint32_t maxWakeUpTimes() const { return maxWakeUpTimes_.load(std::memory_order_relaxed); }
  std::uint32_t currentWakeUp() const { return currentWakeUp_.load(std::memory_order_relaxed); }
  // The current "THREAD NAME" (a copy taken under the parameter lock).
  std::string threadName() const;

  // Sets the priority and draws the counter anew: a uniform value below the priority
  // (0 for priority 0), so tasks of equal priority fall on different passes.
  DCTask& setPriority(std::uint32_t priority);
  // 0: no limit. The worker detaches the task when its next slice is due after n.
  DCTask& setMaxWakeUpTimes(std::uint32_t n);
  DCTask& setCurrentWakeUp(std::uint32_t n);
  DCTask& resetCurrentWakeUp();
  DCTask& increaseCurrentWakeUp();

  // Detaches the task from its worker, waiting for a running slice to end (except on the
  // worker's own thread); the task is not destroyed, even an auto-delete one. Safe from
  // any thread; nothing happens when it is not attached.
  DCTask& detachFromThread();

  // Whether the task has been asked to stop: its worker is stopping, or the task is
  // being taken off its worker (REMOVE TASK, REMOVE ALL TASKS, a move, the worker's
  // removal, the task's destruction). A slice that takes long tests it and returns. Set
  // by requestStop() from any thread; cleared when the task is attached to a worker
  // again. A task asked to stop gets no further slice until then.
  bool isStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  DCTask& requestStop();

 protected:
  // Detaches from the worker before the removal destroys the task.
  void prepareToDestroy() override;

  // Used by the worker's walk (TaskSchedule).
  DCTask& resetCurrent();
  DCTask& increaseCurrent();

  // The application's thread manager, or null (no application, or none yet).
  static ThreadManager* threadManager();

 private:
  // Ties and unties the task (schedule_), clears stopRequested_, counts passes and
  // destroys auto-delete tasks it has taken out (prepareToDestroy).
  friend class TaskSchedule;

  // Attaches the task to the thread manager's worker of that name (throws when there
  // is none), or detaches it for "NULL".
  void bindToThread(const std::string& name);
  // "NULL" and the thread manager's workers as the allowed "THREAD NAME" values.
  void refreshThreadNames();

  // The numbers and flags are read by the worker's loop without a lock, and written
  // by commands: atomics. The loop is the only writer of current_ and currentWakeUp_
  // apart from setPriority and the setters, where a lost count does no harm.
  const bool autoDelete_;
  // The schedule of the worker the task is filed with, or null; set and cleared only by
  // TaskSchedule. Not owned.
  std::atomic<TaskSchedule*> schedule_{nullptr};
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::uint32_t> priority_{0};
  std::atomic<std::uint32_t> current_{0};
  std::string threadName_;  // under parameterLock()
  std::atomic<std::uint32_t> maxWakeUpTimes_{0};
  std::atomic<std::uint32_t> currentWakeUp_{0};
  std::atomic<bool> operational_{false};
  DCPredefinedParameter* threadNameParameter_ = nullptr;  // owned by the base; may be null
};

}  // namespace Application

#endif  // SOURCE_THREADS_DCTASK_H
