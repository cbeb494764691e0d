#ifndef PLATFORM_MUTEX_H
#define PLATFORM_MUTEX_H

// A mutex that the thread holding it may enter again; it is free once every enter() has
// been matched by a leave() of the same thread. The log file relies on this: it holds
// its lock while it writes its header and the module listing, and those lines are
// written through its own logError, which takes the same lock on the same thread.
// Everything else should prefer a plain std::mutex.
//
// Also a standard "Lockable" (lock, unlock, try_lock), so std::lock_guard and
// std::scoped_lock work with it. leave() by a thread that does not hold it is undefined.

#include <mutex>

namespace Tessam {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }
  // Enters when that is possible at once; false when another thread holds it.
  bool tryEnter() { return mutex_.try_lock(); }

  void lock() { enter(); }
  void unlock() { leave(); }
  bool try_lock() { return tryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex for the lifetime of the guard.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.enter(); }
  ~MutexGuard() { mutex_.leave(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace Tessam

#endif  // PLATFORM_MUTEX_H
