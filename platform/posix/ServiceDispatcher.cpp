#include "platform/ServiceDispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/Service.h"
#include "platform/ServiceBackend.h"
#include "platform/ServiceStatus.h"

namespace Tessam {

namespace {

// One run() in progress; lives on run()'s stack.
struct Dispatch {
  Service* service = nullptr;
  ServiceBackend* backend = nullptr;
  ServiceDispatcher::ControlHandler handler;
  bool stopPending = false;   // a stop request waits for a handler
  bool mainReturned = false;
  std::uint32_t lastReportedState = 0;  // none reported yet
  int wakeUp = -1;            // event descriptor: the dispatcher's thread looks again
};

// Guards running and every field of *running. Status reports are written under it
// (so that they reach the backend in order); the handler is called without it, and
// may itself report a status.
std::mutex dispatchLock;
Dispatch* running = nullptr;

// A thread that existed before run() may not block the stop signals; one delivered
// there runs this handler instead of ending the process, and reaches the dispatcher
// through these two (lock-free atomics: safe in a signal handler).
std::atomic<bool> stopSignalled{false};
std::atomic<int> signalWakeUp{-1};

void onStopSignal(int) {
  const int saved = errno;
  stopSignalled.store(true);
  const int descriptor = signalWakeUp.load();
  if (descriptor >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
  }
  errno = saved;
}

// The text of what the service main threw, as its reason for ending.
std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void wake(int descriptor) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

// Undoes what run() set up, on every way out of it.
class DispatchScope {
 public:
  DispatchScope() {
    ::sigemptyset(&stops_);
    ::sigaddset(&stops_, SIGTERM);
    ::sigaddset(&stops_, SIGINT);
  }
  ~DispatchScope() {
    if (registered_) {
      const std::lock_guard<std::mutex> guard(dispatchLock);
      running = nullptr;
    }
    if (handled_) {
      signalWakeUp.store(-1);
      ::sigaction(SIGTERM, &previousTerm_, nullptr);
      ::sigaction(SIGINT, &previousInt_, nullptr);
    }
    if (signals_ >= 0) {
      // Requests that came after the service stopped are dropped here rather than
      // delivered with their default action once the mask is restored.
      signalfd_siginfo info;
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ::close(signals_);
    }
    if (wakeUp_ >= 0) ::close(wakeUp_);
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

  void setUp(Dispatch& dispatch) {
    // Blocked before the service thread exists, so that it and every thread it
    // starts inherit the mask.
    const int masked = ::pthread_sigmask(SIG_BLOCK, &stops_, &previous_);
    if (masked != 0) {
      throw std::system_error(masked, std::generic_category(), "cannot block stop signals");
    }
    masked_ = true;
    signals_ = ::signalfd(-1, &stops_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals_ < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot receive stop signals");
    }
    wakeUp_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUp_ < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create an event");
    }
    dispatch.wakeUp = wakeUp_;
    {
      const std::lock_guard<std::mutex> guard(dispatchLock);
      if (running != nullptr) {
        throw std::logic_error("the service dispatcher already runs service " +
                               running->service->serviceName());
      }
      running = &dispatch;
      registered_ = true;
    }
    stopSignalled.store(false);
    signalWakeUp.store(wakeUp_);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
    handled_ = true;
  }
  int signals() const { return signals_; }
  int wakeUp() const { return wakeUp_; }

 private:
  sigset_t stops_;
  sigset_t previous_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
  bool masked_ = false;
  bool handled_ = false;
  bool registered_ = false;
  int signals_ = -1;
  int wakeUp_ = -1;
};

}  // namespace

void ServiceDispatcher::run(Service& service, const ServiceMain& serviceMain,
                            const std::vector<std::string>& arguments) {
  const std::unique_ptr<ServiceBackend> backend = ServiceBackend::local();
  run(service, serviceMain, arguments, *backend);
}

void ServiceDispatcher::run(Service& service, const ServiceMain& serviceMain,
                            const std::vector<std::string>& arguments, ServiceBackend& backend) {
  backend.checkCanRun(service.serviceName());
  Dispatch dispatch;
  dispatch.service = &service;
  dispatch.backend = &backend;
  DispatchScope scope;
  scope.setUp(dispatch);

  std::vector<std::string> words{service.serviceName()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::exception_ptr failure;
  std::thread serviceThread([&] {
    try {
      serviceMain(static_cast<std::uint32_t>(words.size()), argv.data());
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> guard(dispatchLock);
    dispatch.mainReturned = true;
    wake(dispatch.wakeUp);
  });

  std::exception_ptr handlerFailure;
  pollfd entries[2] = {{scope.signals(), POLLIN, 0}, {scope.wakeUp(), POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Without poll no request can be told; all that is left is to wait for the end.
      break;
    }
    if ((entries[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      bool received = stopSignalled.exchange(false);
      while (::read(scope.signals(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        received = true;
      }
      if (received) {
        const std::lock_guard<std::mutex> guard(dispatchLock);
        dispatch.stopPending = true;
      }
    }
    if ((entries[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(scope.wakeUp(), &count, sizeof count);
      if (stopSignalled.exchange(false)) {
        const std::lock_guard<std::mutex> guard(dispatchLock);
        dispatch.stopPending = true;
      }
    }
    ControlHandler handler;
    bool finished = false;
    {
      const std::lock_guard<std::mutex> guard(dispatchLock);
      if (dispatch.stopPending && dispatch.handler) {
        handler = dispatch.handler;
        dispatch.stopPending = false;
      }
      finished = dispatch.mainReturned;
    }
    if (handler) {
      try {
        handler(kServiceControlStop);
      } catch (...) {
        if (!handlerFailure) handlerFailure = std::current_exception();
      }
    }
    if (finished) break;
  }
  serviceThread.join();

  {
    // A service whose main has returned has stopped, whatever it last said; its
    // status must not go on claiming a running service.
    const std::lock_guard<std::mutex> guard(dispatchLock);
    if (dispatch.lastReportedState != kServiceStopped) {
      ServiceStatus& status = service.status();
      status.currentState = kServiceStopped;
      status.controlsAccepted = 0;
      status.checkPoint = 0;
      status.waitHint = 0;
      if (failure) {
        status.win32ExitCode = 1;
        if (service.reason().empty()) service.setReason(textOf(failure));
      }
      service.setReady(false);
      try {
        backend.reportStatus(service.serviceName(), service.report());
        dispatch.lastReportedState = kServiceStopped;
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (handlerFailure) std::rethrow_exception(handlerFailure);
}

void ServiceDispatcher::registerControlHandler(const std::string& serviceName,
                                               ControlHandler handler) {
  const std::lock_guard<std::mutex> guard(dispatchLock);
  if (running == nullptr || running->service->serviceName() != serviceName) {
    throw std::logic_error("service " + serviceName + " is not run by the service dispatcher");
  }
  running->handler = std::move(handler);
  wake(running->wakeUp);  // delivers a stop request that came before
}

bool ServiceDispatcher::reportStatus(const Service& service) {
  const std::lock_guard<std::mutex> guard(dispatchLock);
  if (running == nullptr || running->service != &service) return false;
  running->backend->reportStatus(service.serviceName(), service.report());
  running->lastReportedState = service.status().currentState;
  return true;
}

}  // namespace Tessam
