#ifndef SOURCE_COMPONENTS_TREELOCK_H
#define SOURCE_COMPONENTS_TREELOCK_H

// The one process-wide reader-writer lock over the structure of the component tree:
// every component's map of subcomponents, the names under which they are filed, and the
// lists that mirror them (the thread manager's workers, the application's pointers to
// its standard components). docs/LOCKING.md gives the whole discipline; in short:
//
// - Routing and listings hold it shared; structural changes (registering, unregistering
//   and re-filing a component) hold it exclusive, and never for longer than the change
//   of the maps itself: creating, initialising, stopping and destroying components
//   happen outside it.
// - It is taken after a component's command lock (DCComponent::commandLock()) and
//   before a worker's task lock, the configuration store's lock and the log's lock.
// - Nobody waits for a thread, a time slice or a pinned component while holding it.
//
// Both guards below are re-entrant on one thread: a shared guard inside a shared or an
// exclusive one, and an exclusive guard inside an exclusive one, take nothing more. An
// exclusive guard inside a shared one cannot be granted (the thread would wait for
// itself) and throws std::logic_error.

#include <shared_mutex>

namespace Application {

class TreeLock {
 public:
  // Holds the lock shared for the guard's lifetime.
  class Shared {
   public:
    Shared();
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    bool owns_;
  };

  // Holds the lock exclusive for the guard's lifetime.
  class Exclusive {
   public:
    Exclusive();
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    bool owns_;
  };

  // Whether the calling thread holds the lock in either mode.
  static bool isHeld();
  // Throws std::logic_error naming the operation when the calling thread holds the
  // lock: for operations that wait (for pins, threads or slices).
  static void expectNotHeld(const char* operation);
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_TREELOCK_H
