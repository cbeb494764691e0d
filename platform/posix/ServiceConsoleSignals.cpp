#include "platform/ServiceConsoleSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Tessam {

namespace {

// Whether an object exists; guarded by ownerLock, as are the saved handlers and mask
// below, which only the object's constructor and destructor touch.
std::mutex ownerLock;
bool taken = false;
struct sigaction previousTerm {};
struct sigaction previousInt {};
bool handlesInt = false;
sigset_t previousMask;

// What the handler reads and writes: lock-free atomics, safe in a signal handler.
std::atomic<pthread_t> consoleThread{};
std::atomic<int> requests{0};
std::atomic<int> firstSignal{0};
std::atomic<int> emptyInput{-1};

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

sigset_t requestSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  return set;
}

void onRequest(int signal) {
  const int saved = errno;
  const pthread_t console = consoleThread.load();
  if (::pthread_equal(::pthread_self(), console) == 0) {
    // Only the console thread can end its own read; it counts the request.
    ::pthread_kill(console, signal);
    errno = saved;
    return;
  }
  if (requests.fetch_add(1) == 0) {
    firstSignal.store(signal);
    // The read under way is restarted (SA_RESTART) on the new descriptor and ends at
    // once, as does every later one. Data that the input stream buffered before is
    // still there: the console checks stopRequested() before it runs a line.
    const int input = emptyInput.load();
    if (input >= 0) ::dup2(input, STDIN_FILENO);
  } else {
    // Blocked while this handler runs; delivered, with its default action, on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  errno = saved;
}

}  // namespace

ServiceConsoleSignals::ServiceConsoleSignals() {
  const std::lock_guard<std::mutex> guard(ownerLock);
  if (taken) throw std::logic_error("the console's stop signals are taken already");
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) throwErrno(errno, "cannot open /dev/null");
  emptyInput.store(input);
  requests.store(0);
  firstSignal.store(0);
  consoleThread.store(::pthread_self());

  struct sigaction action {};
  action.sa_handler = onRequest;
  action.sa_mask = requestSignals();  // a second request waits for the first's handler
  action.sa_flags = SA_RESTART;
  struct sigaction currentInt {};
  ::sigaction(SIGINT, nullptr, &currentInt);
  handlesInt = (currentInt.sa_flags & SA_SIGINFO) != 0 || currentInt.sa_handler != SIG_IGN;
  ::sigaction(SIGTERM, &action, &previousTerm);
  if (handlesInt) ::sigaction(SIGINT, &action, &previousInt);

  const sigset_t set = requestSignals();
  const int unblocked = ::pthread_sigmask(SIG_UNBLOCK, &set, &previousMask);
  if (unblocked != 0) {
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    if (handlesInt) ::sigaction(SIGINT, &previousInt, nullptr);
    ::close(emptyInput.exchange(-1));
    throwErrno(unblocked, "cannot unblock SIGINT and SIGTERM");
  }
  taken = true;
}

ServiceConsoleSignals::~ServiceConsoleSignals() {
  const std::lock_guard<std::mutex> guard(ownerLock);
  // The handlers first: from here on a request has its previous effect, and no handler
  // can reach the descriptor that is closed below.
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  if (handlesInt) ::sigaction(SIGINT, &previousInt, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::close(emptyInput.exchange(-1));
  requests.store(0);
  firstSignal.store(0);
  taken = false;
}

void ServiceConsoleSignals::runWithRequestsBlocked(const std::function<void()>& action) {
  const sigset_t set = requestSignals();
  sigset_t previous;
  const int blocked = ::pthread_sigmask(SIG_BLOCK, &set, &previous);
  if (blocked != 0) throwErrno(blocked, "cannot block SIGINT and SIGTERM");
  struct Restore {
    const sigset_t& mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  action();
}

bool ServiceConsoleSignals::stopRequested() { return requests.load() != 0; }

std::string ServiceConsoleSignals::stopSignal() {
  switch (firstSignal.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "";
  }
}

}  // namespace Tessam
