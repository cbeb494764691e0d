#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

// One operating-system thread running one function. Nothing ever kills it: stop() is a
// request that the function honours by looking at stopRequested() and by sleeping
// through sleep(), which stop() cuts short at once. Whatever else the thread blocks in
// (a socket, a semaphore) is woken by its owner.
//
// start, stop, wake, wait, isRunning and the time queries are safe from any thread;
// sleep() is meant for the thread itself. The destructor requests a stop and joins the
// thread. Destroyed by its own thread (which could never join itself) it detaches the
// thread instead; the function must then not use the object any more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tessam {

class Thread {
 public:
  static constexpr std::uint32_t kNoTimeOut = 0xFFFFFFFF;

  Thread();
  // stop(), then wait(kNoTimeOut): a Thread never leaves a joinable std::thread behind.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread running body. Only once per object: a second start throws
  // std::logic_error; a failure to create the thread throws std::system_error.
  // An exception escaping body ends the thread; its text is kept (failure()).
  Thread& start(std::function<void()> body);
  template <typename T>
  Thread& start(T* object, void (T::*member)()) {
    return start([object, member] { (object->*member)(); });
  }

  // Asks the thread to stop and cuts its current or next sleep() short. Returns at once.
  Thread& stop();
  bool stopRequested() const { return state_->stopRequested.load(std::memory_order_acquire); }
  // Cuts the current sleep() short, or the next one when the thread is not sleeping,
  // without asking for a stop.
  Thread& wake();

  // Waits until the thread has ended, at most `milliseconds` (kNoTimeOut: no limit;
  // 0: only looks). True when it has ended (and is then joined) or was never started;
  // false at once when called by the thread itself.
  bool wait(std::uint32_t milliseconds);
  // Started and not yet ended.
  bool isRunning() const;
  // The text of the exception that ended the thread, empty when none did.
  std::string failure() const;

  // Milliseconds since start() (frozen when the thread ends; 0 before start).
  std::uint32_t timeSinceStart() const;
  // CPU time of this OS thread in user and in kernel mode, in milliseconds (0 before
  // start; the final values once it has ended).
  std::uint32_t userTime() const;
  std::uint32_t kernelTime() const;

  // Sets the nice value of the OS thread (applied when it starts if it has not started
  // yet). False when the system refuses (raising priority needs privileges).
  bool setNiceValue(int nice);

  // Sleeps `microseconds` on this thread's own clock. True when the whole time passed;
  // false when stop() or wake() cut it short (at once when a stop was already requested
  // or a wake is pending). The caller checks stopRequested() to tell the two apart.
  bool sleep(std::uint64_t microseconds);
  // A plain sleep for any thread, not interruptible.
  static void sleepMicroseconds(std::uint64_t microseconds);

  // The Thread object whose function runs on the calling thread, or null.
  static Thread* current();

 private:
  // What the thread and the callers share. The running thread keeps its own reference,
  // so it never touches a Thread that has gone (see the destructor).
  struct State {
    std::atomic<bool> stopRequested{false};
    // Guards every member below.
    mutable std::mutex lock;
    std::condition_variable changed;  // a wake, a stop or the end of the thread
    bool started = false;
    bool finished = false;
    bool wakePending = false;
    int tid = 0;  // OS thread id, recorded by the thread itself
    int pendingNice = 0;
    bool hasPendingNice = false;
    std::chrono::steady_clock::time_point startTime;
    std::chrono::steady_clock::time_point endTime;
    std::uint32_t finalUserTime = 0;
    std::uint32_t finalKernelTime = 0;
    std::string failure;
  };

  static void run(Thread* self, std::shared_ptr<State> state, std::function<void()> body);
  // User and kernel milliseconds; from /proc while running, the kept final values after.
  void cpuTimes(std::uint32_t& user, std::uint32_t& kernel) const;

  const std::shared_ptr<State> state_;
  std::mutex joinLock_;  // guards thread_: one caller joins
  std::thread thread_;
};

}  // namespace Tessam

#endif  // PLATFORM_THREAD_H
