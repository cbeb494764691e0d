#include "platform/ExternalCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/Descriptor.h"

extern char** environ;

namespace Tessam {

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void throwError(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// The spawn settings, released however run() leaves.
class SpawnSettings {
 public:
  explicit SpawnSettings(const std::string& what) {
    if (const int err = ::posix_spawn_file_actions_init(&actions_)) throwError(err, what);
    if (const int err = ::posix_spawnattr_init(&attributes_)) {
      ::posix_spawn_file_actions_destroy(&actions_);
      throwError(err, what);
    }
  }
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The started program until it is reaped. Whatever leaves run() early (an exception
// from the cancellation check, a failed wait) passes the destructor, which kills the
// group and reaps the program.
//
// Whether the program has ended is asked without reaping it: while it is an unreaped
// zombie its process id, which is also the id of its group, cannot be given to another
// process, so a signal to the group never reaches a stranger. It is reaped only after
// the last signal to the group.
class Child {
 public:
  Child(pid_t pid, std::string program) : pid_(pid), program_(std::move(program)) {
#ifdef SYS_pidfd_open
    // Readable once the program ends. Kernels before 5.3 have none: then waitForEnd()
    // looks every few milliseconds instead.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
  }
  ~Child() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool hasEnded() {
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid != 0;
      }
      if (errno != EINTR) throwError(errno, "cannot wait for " + program_);
    }
  }

  // Waits at most `wait` for the program to end; it is not reaped.
  bool waitForEnd(SteadyClock::duration wait) {
    const SteadyClock::time_point deadline = SteadyClock::now() + wait;
    for (;;) {
      if (hasEnded()) return true;
      const SteadyClock::duration left = deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return false;
      if (pidfd_.get() >= 0) {
        // Rounded up: a poll of 0 ms for the last fraction would spin.
        const auto milliseconds =
            std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{pidfd_.get(), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(milliseconds));  // EINTR: look again
      } else {
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(
            left, std::chrono::milliseconds(5)));
      }
    }
  }

  void signalGroup(int signal) { ::kill(-pid_, signal); }

  // Reaps the program; answers its wait status.
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      reaped_ = true;  // ECHILD: someone else has reaped it, nothing is left to wait for
      throwError(err, "cannot wait for " + program_);
    }
    reaped_ = true;
    return status;
  }

 private:
  const pid_t pid_;
  const std::string program_;
  posix::Descriptor pidfd_;
  bool reaped_ = false;
};

// Ends the program and its group: SIGTERM, the grace period, SIGKILL, reaped.
void endGroup(Child& child, std::chrono::milliseconds grace) {
  child.signalGroup(SIGTERM);
  child.waitForEnd(grace);
  // Also when the program has ended: what it started may ignore SIGTERM.
  child.signalGroup(SIGKILL);
  child.reap();
}

}  // namespace

ExternalCommand::ExternalCommand(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {
  if (arguments_.empty() || arguments_.front().empty()) {
    throw std::invalid_argument("cannot run a command without a program name");
  }
}

ExternalCommand& ExternalCommand::setTimeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  return *this;
}

ExternalCommand& ExternalCommand::setGrace(std::chrono::milliseconds grace) {
  grace_ = grace;
  return *this;
}

ExternalCommand& ExternalCommand::setCancellation(std::function<bool()> cancelled) {
  cancelled_ = std::move(cancelled);
  return *this;
}

ExternalCommand::Result ExternalCommand::run() const {
  if (cancelled_ && cancelled_()) return {Ending::kCancelled, 0};

  const std::string& program = arguments_.front();
  const std::string what = "cannot run " + program;
  std::vector<char*> argv;
  argv.reserve(arguments_.size() + 1);
  for (const std::string& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSettings settings(what);
  int err = ::posix_spawn_file_actions_addopen(&settings.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) {
    err = ::posix_spawn_file_actions_addopen(&settings.actions_, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(&settings.actions_, 1, 2);
  // Descriptors opened elsewhere in the process without close-on-exec (by a library,
  // or by another thread at this very moment) do not reach the program.
  if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&settings.actions_, 3);
  // A group of its own (so the whole of it can be ended), and signal dispositions and
  // mask as a fresh program expects them, not as this process has set them (an ignored
  // SIGPIPE or SIGTERM would otherwise be inherited).
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  if (err == 0) err = ::posix_spawnattr_setpgroup(&settings.attributes_, 0);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&settings.attributes_, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&settings.attributes_, &all);
  if (err == 0) {
    err = ::posix_spawnattr_setflags(
        &settings.attributes_,
        POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (err != 0) throwError(err, what);

  pid_t pid = 0;
  // The group exists when this returns: the child joins it before the program is
  // executed, and the call returns only after that (or with the error of the exec).
  err = ::posix_spawnp(&pid, program.c_str(), &settings.actions_, &settings.attributes_,
                       argv.data(), environ);
  if (err != 0) throwError(err, what);

  Child child(pid, program);
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout_;
  for (;;) {
    const SteadyClock::duration left =
        std::max<SteadyClock::duration>(deadline - SteadyClock::now(), SteadyClock::duration::zero());
    if (child.waitForEnd(std::min<SteadyClock::duration>(left, kCheckInterval))) {
      const int status = child.reap();
      if (WIFSIGNALED(status)) return {Ending::kSignalled, WTERMSIG(status)};
      return {Ending::kExited, WEXITSTATUS(status)};
    }
    if (cancelled_ && cancelled_()) {
      endGroup(child, grace_);
      return {Ending::kCancelled, 0};
    }
    if (SteadyClock::now() >= deadline) {
      endGroup(child, grace_);
      return {Ending::kTimedOut, 0};
    }
  }
}

}  // namespace Tessam
