#ifndef SOURCE_THREADS_TASKSCHEDULE_H
#define SOURCE_THREADS_TASKSCHEDULE_H

// The tasks of one worker and the walk over them: the map from full name to task, the
// place of the walk in it, and the one lock over both. The worker's loop walks it; the
// commands, the tasks' own moves, renames and destruction change it meanwhile. It needs
// no thread: whoever calls beginSlice() is the walking thread until endSlice().
//
// Ownership: the schedule does not own its tasks. It ties a task to itself when it
// files it (DCTask::owningThread() then answers the schedule's worker) and unties it
// when it takes it out; nothing else ties or unties a task. Auto-delete tasks that a
// removal takes out are handed back to the caller (OwnedTask), who destroys them after
// the schedule's lock is released.
//
// Threads: every operation may be called from any thread. Taking a task out (detach,
// remove, removeAll, a task replaced by attach or rename) first asks it to stop
// (DCTask::requestStop()), then waits until its running slice has ended; renaming waits
// for the slice without asking it to stop. There is no wait on the walking thread
// itself: a task may detach or rename itself, or another task of its worker, inside its
// slice. Nothing here may be called while holding the tree lock (TreeLock) when it
// could wait.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Application {

class DCTask;
class DCThread;

class TaskSchedule {
 public:
  // Destroys an auto-delete task handed back by the schedule: prepareToDestroy(), then
  // delete. The task is already detached.
  struct Destroy {
    void operator()(DCTask* task) const;
  };
  // An auto-delete task taken out of the schedule, for the caller to destroy; null for
  // any other task.
  using OwnedTask = std::unique_ptr<DCTask, Destroy>;

  enum class Pass {
    First,     // firstTimeSlice() for every operational task; no counting
    Ordinary,  // timeSlice() for the operational tasks that are due
  };

  // What beginSlice() answers.
  struct Slice {
    // The task whose slice runs now, until endSlice(); null when the pass is over.
    DCTask* task = nullptr;
    // A task that had received its maximum number of slices: taken out, and ending the
    // pass. Held here when it is an auto-delete task: it is destroyed with the Slice.
    OwnedTask expired;
  };

  // worker: what the tasks' owningThread() answers while they are filed here (not owned;
  // null for a schedule of no worker).
  explicit TaskSchedule(DCThread* worker);
  // Unties every task still filed, destroying none. No slice may be running.
  ~TaskSchedule();
  TaskSchedule(const TaskSchedule&) = delete;
  TaskSchedule& operator=(const TaskSchedule&) = delete;

  DCThread* worker() const { return worker_; }

  // Files the task under its current full name and ties it to this schedule. A task
  // tied to another schedule is detached from it first; a task newly tied has its stop
  // request cleared (it runs anew). A task already here under an older full name keeps
  // one entry, under the current one. A different task filed under the same name is
  // detached (asked to stop, its slice waited for) and never destroyed.
  void attach(DCTask& task);
  // Takes the task out without ever destroying it (a move to another worker, a task
  // going away). Nothing happens when it is not tied to this schedule.
  void detach(DCTask& task);
  // Takes out the task, or the task filed under the full name, and hands it back when
  // it is an auto-delete task. A task not here, or an unknown name, does nothing.
  OwnedTask remove(DCTask& task);
  OwnedTask remove(const std::string& fullName);
  // Takes out every task; the auto-delete ones are handed back.
  std::vector<OwnedTask> removeAll();
  // Re-files the task under its owner's full name, ":" and newName, and calls
  // renameTheTask (which changes the task's name; may be empty) while the task is filed,
  // its slice not running and the lock held, so that neither a slice nor a reader sees
  // the name half changed. A task not filed here under its full name is only renamed,
  // outside the lock. When renameTheTask throws, nothing is re-filed and the exception
  // goes on.
  void rename(DCTask& task, const std::string& newName,
              const std::function<void()>& renameTheTask);
  // Asks every task filed now to stop (the worker is stopping).
  void requestStop();

  // The task filed under the full name, or null. The pointer is valid only while the
  // task stays filed.
  DCTask* task(const std::string& fullName) const;
  std::size_t size() const;
  // The full names in walk order.
  std::vector<std::string> fullNames() const;
  // One filed task as seen at one moment.
  struct Entry {
    std::string fullName;
    std::string name;  // the task's own name
    bool operational;
  };
  // Every task in walk order.
  std::vector<Entry> entries() const;
  // The full name of the task whose slice runs now, or empty.
  std::string runningTask() const;

  // The walk, for the worker's loop. beginPass() starts at the first task; each
  // beginSlice() finds the next task due for a slice and marks it running; endSlice()
  // ends that slice, however it ended (an exception too), and wakes those waiting for
  // it. The map may change between the calls: the walk goes on after the last task it
  // handed out, in the order of full names, even when that task was taken out or
  // renamed meanwhile. One walking thread at a time.
  void beginPass(Pass kind);
  // In an ordinary pass an operational task is due when its counter has reached its
  // priority; the tasks passed over count one more pass. A task that had its maximum
  // number of slices is taken out instead and the pass ends. Non-operational tasks, and
  // tasks asked to stop, are passed over untouched.
  // With endingPrevious, first ends the slice handed out last, under the same lock
  // (one lock per task on the loop's path instead of two).
  Slice beginSlice(bool endingPrevious = false);
  void endSlice();

 private:
  // endSlice() under lock_.
  void endSliceLocked();

 public:

 private:
  using TaskMap = std::map<std::string, DCTask*>;
  // Finds the entry to take out, under lock_; tasks_.end() for none.
  using Locate = std::function<TaskMap::iterator()>;

  // The one way to take a task out, under lock_: the task at locate() is asked to stop;
  // when its slice runs on another thread, waits for it and locates again (the map may
  // have changed); then erases and unties it. Answers the task taken out, or null.
  DCTask* detachLocked(std::unique_lock<std::mutex>& lock, const Locate& locate);
  // The one erase of an entry, under lock_: the walk keeps its place. untie: the task
  // leaves the schedule (else it is re-filed at once).
  void eraseLocked(TaskMap::iterator entry, bool untie);
  // Under lock_: the entry of the task, under its full name, else (an owner renamed
  // since it was filed) by search.
  TaskMap::iterator findLocked(const DCTask& task);
  // Under lock_: whether the task's slice runs on a thread other than the caller's.
  bool runsElsewhere(const DCTask& task) const;
  // Under lock_: waits until runsElsewhere(task) is false.
  void waitForSliceLocked(std::unique_lock<std::mutex>& lock, const DCTask& task);
  void untie(DCTask& task);
  static OwnedTask handBack(DCTask* task);
  static void destroyTask(DCTask* task);

  DCThread* const worker_;  // not owned; may be null

  // Guards every member below. Held for each change and each step of the walk, never
  // during a time slice. Lock order: the tree lock (by a caller), then this lock, then
  // the configuration store's lock (rename() renames the task's stored application
  // under it), then a task's name and parameter locks. No other schedule's lock is taken
  // under it (attach() detaches from the previous schedule with it released), and
  // nothing else is called out under it.
  mutable std::mutex lock_;
  std::condition_variable sliceEnded_;
  // By full name. Not owned, except that auto-delete tasks taken out are handed back.
  TaskMap tasks_;
  DCTask* running_ = nullptr;  // the task whose slice runs now, or null
  std::thread::id walker_;     // the thread running it
  Pass pass_ = Pass::Ordinary;
  bool inPass_ = false;        // between beginPass() and the beginSlice() that ends it
  bool started_ = false;       // position_ refers to the last task handed out this pass
  TaskMap::iterator position_;
  // Set when the entry at position_ is erased: the walk goes on after resumeKey_.
  bool positionErased_ = false;
  std::string resumeKey_;
  int waiters_ = 0;  // threads in waitForSliceLocked
};

}  // namespace Application

#endif  // SOURCE_THREADS_TASKSCHEDULE_H
