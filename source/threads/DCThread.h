#ifndef SOURCE_THREADS_DCTHREAD_H
#define SOURCE_THREADS_DCTHREAD_H

// A worker: a configurable component that owns one OS thread (its ThreadImplementation)
// and runs a set of tasks on it. Each pass of its loop offers every operational task a
// time slice, in the byte order of the tasks' full names, then sleeps "MAX SLEEP TIME"
// microseconds. Operators list, suspend, resume and detach tasks with the commands
// TASKS, SUSPEND, RESUME, REMOVE TASK and REMOVE ALL TASKS, and read the display tables
// TASKS and STATISTICS.
//
// Ownership: the worker owns its implementation and its TaskSchedule (the task map and
// the walk over it), not its tasks, except auto-delete tasks, which it destroys when it
// removes them. A task refers back to its worker (DCTask::owningThread()); the schedule
// alone ties and unties the two.
//
// Threads: the loop runs on the worker's own thread. Every other operation may be called
// from any thread (the console, telnet connections, tasks of other workers) while the
// loop runs; the schedule's lock keeps them apart and is never held during a time slice.
// Taking a task off the worker first asks it to stop (DCTask::requestStop()), then waits
// until its running slice has ended, except on the worker's own thread (a task detaching
// itself inside its slice). Stopping the worker asks all its tasks to stop. A worker
// must not be destroyed by its own thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "components/DCConfigurableComponent.h"
#include "threads/TaskSchedule.h"

namespace Tessam {
class EventSemaphore;
}

namespace Application {

class DCTask;
class ThreadImplementation;

class DCThread : public DCConfigurableComponent {
 public:
  // Visible, listed from the operator level on.
  DCThread(const KeyLocation& location, DCObject* owner, const std::string& name);
  // Stops the loop (asking every task to stop) and waits for it to end, detaches every
  // task (destroying auto-delete ones), then destroys the implementation.
  ~DCThread() override;

  // Adds "PRIORITY LEVEL", "MAX SLEEP TIME" and "EXIT AFTER EXCEPTION" with their values
  // (defaults from the owner's default component). An unknown priority level throws.
  DCThread& initialize() override;
  std::string type() const override;  // "DCThread"
  bool isType(const std::string& name) const override;
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  // False while any task is attached.
  bool canRemovePermanently() const override;
  std::string getDisplayTableNames() const override;
  std::string getDisplayTableColumns(const std::string& table) const override;
  std::string getDisplayTableData(const std::string& table, std::uint32_t first,
                                  std::uint32_t last) const override;
  // Checks a new "PRIORITY LEVEL" (throws for an unknown one) and applies it to a
  // running thread; then the base behaviour.
  DCThread& parameterModified(DCParameter& parameter) override;

  // Hands the implementation over; before start().
  DCThread& setThread(std::unique_ptr<ThreadImplementation> implementation);
  ThreadImplementation* implementation() const { return implementation_.get(); }
  // Starts the loop on the implementation's OS thread. The loop waits for startSignal
  // (not owned; null: none) before its first pass. Throws std::logic_error without an
  // implementation.
  DCThread& start(Tessam::EventSemaphore* startSignal);
  // Ends the loop: asks every task to stop (so that a long slice ends early), clears
  // running and cuts the current sleep (or the wait for the start signal) short. With
  // wait, returns once the OS thread has ended (not when called on the worker's own
  // thread); without, at once.
  DCThread& stop(bool wait);
  // Waits at most `milliseconds` for the OS thread to end; true when it has ended or
  // never started.
  bool waitForEnd(std::uint32_t milliseconds);
  bool isRunning() const { return running_.load(std::memory_order_acquire); }

  // While suspended the loop gives no time slices but still counts passes and sleeps.
  DCThread& suspend();
  DCThread& resume();
  bool isSuspended() const { return suspended_.load(std::memory_order_acquire); }

  DCThread& setMaxSleepTime(std::uint32_t microseconds);
  std::uint32_t maxSleepTime() const { return maxSleepTime_.load(std::memory_order_relaxed); }
  // Completed passes of the loop.
  std::uint32_t loopsCount() const { return loopsCount_.load(std::memory_order_relaxed); }
  bool exitAfterException() const { return exitAfterException_.load(std::memory_order_relaxed); }
  // The current "PRIORITY LEVEL".
  std::string priorityLevel() const;

  // The implementation's identity number and times in milliseconds; 0 without one.
  std::uint32_t id() const;
  std::uint32_t timeSinceStart() const;
  std::uint32_t userTime() const;
  std::uint32_t kernelTime() const;
  // Checks the level and applies it to the OS thread (ThreadImplementation::setPriority).
  DCThread& setPriority(const std::string& level);

  // Files the task under its current full name and makes this worker its owning thread;
  // its stop request is cleared when it comes from elsewhere. A task attached to another
  // worker is detached from it first; a different task filed under the same name is
  // detached (not destroyed) and replaced.
  DCThread& addTask(DCTask* task);
  // removeTask() of the name under which the task is filed.
  DCThread& removeTask(DCTask* task);
  // Detaches the task filed under the full name (asking it to stop and waiting for its
  // running slice) and destroys it when it is an auto-delete task. An unknown name does
  // nothing.
  DCThread& removeTask(const std::string& fullName);
  // The same for every task.
  DCThread& removeTasks();
  // The task filed under the full name, or null. The pointer is valid only while the
  // task stays attached.
  DCTask* task(const std::string& fullName) const;
  // Re-files the task under its owner's full name, ":" and newName (the full name it
  // will have once renamed); a task not attached here is left alone.
  DCThread& renameTask(DCTask* task, const std::string& newName);
  std::size_t numberOfTasks() const;
  // The tasks' full names in map order.
  std::vector<std::string> taskNames() const;
  // Detaches the task like removeTask() but never destroys it, even an auto-delete one
  // (a move to another worker, a task going away). Nothing happens when the task is not
  // attached here.
  DCThread& detachTask(DCTask& task);
  // The full name of the task whose time slice runs now, or empty.
  std::string runningTaskName() const;

  // Command words and replies.
  static constexpr const char* kTasksCommand = "TASKS";
  static constexpr const char* kSuspendCommand = "SUSPEND";
  static constexpr const char* kResumeCommand = "RESUME";
  static constexpr const char* kRemoveTaskCommand = "REMOVE TASK";
  static constexpr const char* kRemoveAllTasksCommand = "REMOVE ALL TASKS";
  static constexpr const char* kUnknownExceptionText =
      "Unknown exception on thread processing function.";

 protected:
  friend class ThreadImplementation;
  // The loop; runs on the worker's own thread.
  void threadFunction();
  // Report an exception that escaped a time slice: log it with code 10 and keep running
  // (true), or, with "EXIT AFTER EXCEPTION" YES, log nothing and end the loop (false).
  virtual bool handleException();
  virtual bool handleException(const std::exception& exception);

 private:
  // One walk over the tasks: the first pass (firstTimeSlice of every operational task)
  // or an ordinary one. False when a task's exception ended the walk.
  bool runPass(bool firstPass);
  // Logs what ended the loop with code 10; a failing log is ignored.
  void reportLoopFailure(const char* text) noexcept;
  std::string tasksReply() const;
  std::string tableRecords(const std::vector<std::string>& records, std::uint32_t first,
                           std::uint32_t last) const;

  // The tasks and the loop's place among them, with their own lock (see TaskSchedule).
  TaskSchedule schedule_{this};
  std::unique_ptr<ThreadImplementation> implementation_;  // owned; null until setThread()
  Tessam::EventSemaphore* startSignal_ = nullptr;  // not owned: the application's

  std::atomic<std::uint32_t> maxSleepTime_{0};
  std::string priorityLevel_;  // under parameterLock()
  std::atomic<std::uint32_t> loopsCount_{0};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> exitAfterException_{false};
};

}  // namespace Application

#endif  // SOURCE_THREADS_DCTHREAD_H
