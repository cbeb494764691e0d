#include "components/TreeLock.h"

#include <stdexcept>
#include <string>

namespace Application {

namespace {

std::shared_mutex& treeMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// How the calling thread holds the lock: 0 not at all, otherwise the depth of its
// guards; exclusive tells the mode of the outermost one.
// Initial-exec: every command takes the lock, and the library is loaded with the
// program, so its thread-locals need no lookup through __tls_get_addr.
__attribute__((tls_model("initial-exec"))) thread_local int heldDepth = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool heldExclusive = false;

}  // namespace

TreeLock::Shared::Shared() : owns_(heldDepth == 0) {
  if (owns_) treeMutex().lock_shared();
  ++heldDepth;
}

TreeLock::Shared::~Shared() {
  --heldDepth;
  if (owns_) treeMutex().unlock_shared();
}

TreeLock::Exclusive::Exclusive() : owns_(heldDepth == 0) {
  if (!owns_ && !heldExclusive) {
    throw std::logic_error("the component tree's lock is held shared: it cannot become exclusive");
  }
  if (owns_) {
    treeMutex().lock();
    heldExclusive = true;
  }
  ++heldDepth;
}

TreeLock::Exclusive::~Exclusive() {
  --heldDepth;
  if (owns_) {
    heldExclusive = false;
    treeMutex().unlock();
  }
}

bool TreeLock::isHeld() { return heldDepth != 0; }

void TreeLock::expectNotHeld(const char* operation) {
  if (heldDepth != 0) {
    throw std::logic_error(std::string(operation) + " while holding the component tree's lock");
  }
}

}  // namespace Application
