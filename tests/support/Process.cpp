/*
 * Starts a child with its three standard streams on pipes and collects what it prints. pump() is
 * the only place that reads the pipes; waitForError() and wait() call it repeatedly until their
 * text, the exit or the deadline comes. reap() fetches the exit status once and keeps it in
 * status_, which from then on marks the pid as no longer usable. Output therefore grows only while
 * one of the waiting calls runs.
 */
#include "support/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The test's environment with the entries of `extra` added or replaced by name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Whole names are compared: an extra "TZ=UTC" drops the inherited TZ but keeps TZDIR. An entry
    // without "=" counts as a name in full.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& e : extra) {
      if (e.substr(0, e.find('=')) == name) replaced = true;
    }
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// the spawn is done. The closing null ends the array, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// The -1 makes a second call harmless and tells the other methods that this stream is closed.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& arguments)
    : Process(program, arguments, Options{}) {}

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const Options& options) {
  // Close-on-exec keeps the original descriptors out of the child, while the copies that dup2
  // makes on 0, 1 and 2 stay open. Otherwise the child would hold a write end of its own input and
  // never see it end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "cannot create a pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    fail(e, "cannot create a pipe");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    fail(e, "cannot create a pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  // The child starts with default signal handling and nothing blocked, whatever the
  // test process has set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = mergedEnvironment(options.environment);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  pid_t pid = -1;
  // posix_spawn() answers the error number itself and does not search PATH, so program must be a
  // path.
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                   argvPointers.data(), envpPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed in the parent by now; a write end kept here would stop the output
  // pipes from ever reporting their end.
  input_ = in[1];
  outputPipe_ = out[0];
  errorPipe_ = err[0];
  // A constructor that throws gets no destructor call, so the pipes are closed here.
  if (result != 0) {
    closeFd(input_);
    closeFd(outputPipe_);
    closeFd(errorPipe_);
    fail(result, "cannot start " + program);
  }
  pid_ = pid;
}

Process::~Process() {
  // Once the status has been fetched, the system may give the pid to another process, so it must
  // not be signalled. The blocking reap leaves no zombie behind.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeFd(input_);
  closeFd(outputPipe_);
  closeFd(errorPipe_);
}

bool Process::write(const std::string& text) {
  // A child that has gone would raise SIGPIPE in the test; block it on this thread and
  // take back a signal that the write raised.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = input_ >= 0;
  std::size_t done = 0;
  // write() may take only part of the text, so the loop goes on from done. A closed input gives
  // false at once, even for an empty text.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      if (errno == EPIPE) {
        // The zero timeout takes the pending signal without waiting. This must come before the old
        // mask returns, or the signal would be delivered then.
        const timespec zero{0, 0};
        ::sigtimedwait(&pipeSet, nullptr, &zero);
      }
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void Process::closeInput() { closeFd(input_); }

// True means that a pipe had something to report, be it data or its end; false means a quiet
// interval. Callers can thus drain by repeating it until it is false.
bool Process::pump(std::chrono::milliseconds wait) {
  if (outputPipe_ < 0 && errorPipe_ < 0) {
    std::this_thread::sleep_for(wait);  // only the exit is left to wait for
    return false;
  }
  // poll() skips a negative descriptor and leaves its revents at 0, so a closed pipe needs no
  // special case.
  pollfd fds[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) fail(errno, "cannot poll the child's output");
  if (ready <= 0) return false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // One read per reported pipe cannot block. At the end of the stream it answers 0, and the pipe
    // is closed.
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? output_ : error_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closeFd(i == 0 ? outputPipe_ : errorPipe_);
    }
  }
  return true;
}

bool Process::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitpid() answers 0 while the child still runs.
  if (r != pid_) return false;
  // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137, as in a shell.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

std::optional<std::size_t> Process::waitForError(const std::string& text,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t from) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Each round searches again from the same place, so a text split over two reads is still
    // found. The answer can serve as from in the next call.
    const std::size_t at = from <= error_.size() ? error_.find(text, from) : std::string::npos;
    if (at != std::string::npos) return at + text.size();
    if (errorPipe_ < 0) return std::nullopt;  // the stream has ended: nothing more comes
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

// On a timeout the answer is empty and the child keeps running, so the caller may wait again.
// After the end, further calls give the same status.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Drain first: a child blocked on a full pipe would never end.
    while (pump(std::chrono::milliseconds(0))) {
    }
    if (reap(false)) {
      // Collect what is still on its way; a descendant holding the pipes open cannot
      // keep this going, since a quiet pipe ends it.
      while (pump(std::chrono::milliseconds(20))) {
      }
      return status_;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The short limit matters because the exit alone need not wake poll() when a descendant still
    // holds the pipes.
    pump(std::min(left, std::chrono::milliseconds(20)));
  }
}

void Process::kill(int signal) {
  if (!status_) ::kill(pid_, signal);
}

// The closed input lets a program that reads it see the end at once. On a timeout the exception
// destroys process, which kills the child. A non-zero status is returned, not thrown.
Process::Result Process::run(const std::string& program, const std::vector<std::string>& arguments,
                             const Options& options, std::chrono::milliseconds timeout) {
  Process process(program, arguments, options);
  process.closeInput();
  const std::optional<int> status = process.wait(timeout);
  if (!status) {
    throw std::runtime_error(program + " still running after " +
                             std::to_string(timeout.count()) + " ms; stderr so far: " +
                             process.error());
  }
  return Result{*status, process.output(), process.error()};
}

}  // namespace support
