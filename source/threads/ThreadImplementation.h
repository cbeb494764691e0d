#ifndef SOURCE_THREADS_THREADIMPLEMENTATION_H
#define SOURCE_THREADS_THREADIMPLEMENTATION_H

// The operating-system thread of one worker (DCThread): starts the worker's loop on a
// new thread, stops it cooperatively, reports its times and an identity number, and
// decides what sleeping between two passes of the loop means (SleeperThread,
// NoSleepThread).
//
// Ownership: a worker owns its implementation (DCThread::setThread) and destroys it
// after its loop has ended. The implementation owns its Tessam::Thread.
//
// Threads: start() once, from the thread that builds the worker; sleep() only from the
// worker's own loop; stop(), wait(), wake() and the time queries from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Tessam {
class Thread;
}

namespace Application {

class DCThread;

class ThreadImplementation {
 public:
  // Takes the next identity number (1 for the first implementation of the process,
  // whatever its kind) and creates the OS thread object without starting it.
  ThreadImplementation();
  // Stops the OS thread (stop()) and destroys the thread object, which joins it. The
  // worker's destructor has already waited for its loop by then.
  virtual ~ThreadImplementation();
  ThreadImplementation(const ThreadImplementation&) = delete;
  ThreadImplementation& operator=(const ThreadImplementation&) = delete;

  // Asks the OS thread to stop and cuts its current sleep short; does not wait. The
  // flag is not read. Before start() nothing happens.
  virtual ThreadImplementation& stop(bool flag);
  // Sleeps between two passes of the worker's loop, on the worker's own thread.
  virtual ThreadImplementation& sleep(std::uint32_t microseconds) = 0;

  // Runs worker.threadFunction() on a new OS thread. Once per implementation: a second
  // call throws std::logic_error; a thread that cannot be created throws
  // std::system_error.
  ThreadImplementation& start(DCThread& worker);
  // Waits at most `milliseconds` (kNoTimeOut: no limit) for the OS thread to end. True
  // when it has ended or never started. Never waits when called on the thread itself.
  bool wait(std::uint32_t milliseconds);
  // Cuts the current (or next) sleep short without asking the loop to stop.
  ThreadImplementation& wake();

  std::uint32_t timeSinceStart() const;  // milliseconds
  std::uint32_t userTime() const;        // milliseconds of CPU time in user mode
  std::uint32_t kernelTime() const;      // milliseconds of CPU time in kernel mode

  // Checks the level name (checkPriority) and applies it as the nice value of the OS
  // thread (also before start: it then applies when the thread starts). A level the
  // process may not set (a raise without the privilege) is ignored. "NO CHANGE" and
  // "NC" change nothing.
  ThreadImplementation& setPriority(const std::string& level);
  // Throws std::runtime_error "<level> : Invalid thread priority level" unless the
  // level is one of the names, or its two-letter code, exactly (case-sensitive):
  // NO CHANGE/NC, ABOVE NORMAL/AN, BELOW NORMAL/BN, HIGHEST/HI, IDLE/ID, LOWEST/LO,
  // NORMAL/NO, TIME CRITICAL/TC. Reads nothing of any implementation.
  static void checkPriority(const std::string& level);
  // The nice value a level stands for, or false for "NO CHANGE" (after the check).
  static bool niceValue(const std::string& level, int& nice);

  std::uint32_t id() const { return id_; }
  // Whether the caller runs on this implementation's OS thread.
  bool isCurrentThread() const;

  // Milliseconds meaning "no time-out" for wait().
  static constexpr std::uint32_t kNoTimeOut = 0xFFFFFFFF;

 protected:
  Tessam::Thread& thread() { return *thread_; }

 private:
  const std::uint32_t id_;
  std::unique_ptr<Tessam::Thread> thread_;  // owned
  std::atomic<bool> started_{false};
};

}  // namespace Application

#endif  // SOURCE_THREADS_THREADIMPLEMENTATION_H
