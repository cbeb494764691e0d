#include "platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Tessam {

namespace {

thread_local Thread* currentThread = nullptr;

std::uint32_t clampMilliseconds(std::uint64_t milliseconds) {
  return milliseconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(milliseconds);
}

std::uint32_t millisecondsOf(const timeval& t) {
  return clampMilliseconds(static_cast<std::uint64_t>(t.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(t.tv_usec) / 1000);
}

// Fields 14 (utime) and 15 (stime) of /proc/self/task/<tid>/stat, in clock ticks. The
// command name (field 2) may hold blanks and parentheses, so counting starts after its
// last ')'. False when the task is gone.
bool readTaskTimes(int tid, std::uint64_t& userTicks, std::uint64_t& kernelTicks) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // After the name: field 3 (state) ... field 13, then utime and stime.
  for (int i = 3; i <= 13; ++i) {
    if (!(fields >> field)) return false;
  }
  return static_cast<bool>(fields >> userTicks >> kernelTicks);
}

}  // namespace

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
  stop();
  if (currentThread == this) {
    // Destroyed by its own function: joining would wait for ourselves forever. The
    // thread keeps the shared state alive until it ends.
    std::lock_guard<std::mutex> guard(joinLock_);
    if (thread_.joinable()) thread_.detach();
    return;
  }
  wait(kNoTimeOut);
}

Thread& Thread::start(std::function<void()> body) {
  if (!body) throw std::invalid_argument("cannot start a thread without a function");
  State& s = *state_;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.started) throw std::logic_error("cannot start a thread twice");
    s.started = true;
    s.startTime = std::chrono::steady_clock::now();
  }
  std::lock_guard<std::mutex> joinGuard(joinLock_);
  try {
    thread_ = std::thread(&Thread::run, this, state_, std::move(body));
  } catch (...) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.finished = true;
      s.endTime = s.startTime;
      s.failure = "the thread could not be created";
    }
    s.changed.notify_all();
    throw;
  }
  return *this;
}

void Thread::run(Thread* self, std::shared_ptr<State> state, std::function<void()> body) {
  currentThread = self;
  State& s = *state;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.tid = static_cast<int>(::syscall(SYS_gettid));
    if (s.hasPendingNice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), s.pendingNice);
  }
  std::string failure;
  try {
    body();
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "exception without text";
  } catch (...) {
    failure = "Unknown exception";
  }
  body = nullptr;  // whatever the function held goes before the end is reported
  // The task's /proc entry goes with the thread: keep its final times now.
  rusage usage{};
  const bool haveUsage = ::getrusage(RUSAGE_THREAD, &usage) == 0;
  currentThread = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (haveUsage) {
      s.finalUserTime = millisecondsOf(usage.ru_utime);
      s.finalKernelTime = millisecondsOf(usage.ru_stime);
    }
    s.failure = std::move(failure);
    s.endTime = std::chrono::steady_clock::now();
    s.finished = true;
    // Notified under the lock: a waiter may destroy the Thread as soon as it sees
    // finished, and only the shared state (kept alive by `state`) is touched here.
    s.changed.notify_all();
  }
}

Thread& Thread::stop() {
  State& s = *state_;
  {
    // Under the lock, so that a sleeper between its check and its wait cannot miss it.
    std::lock_guard<std::mutex> guard(s.lock);
    s.stopRequested.store(true, std::memory_order_release);
  }
  s.changed.notify_all();
  return *this;
}

Thread& Thread::wake() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.wakePending = true;
  }
  s.changed.notify_all();
  return *this;
}

bool Thread::wait(std::uint32_t milliseconds) {
  State& s = *state_;
  if (currentThread == this) return false;  // still running: it is the caller
  {
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.started) return true;
    const auto ended = [&s] { return s.finished; };
    if (milliseconds == kNoTimeOut) {
      s.changed.wait(guard, ended);
    } else if (!s.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ended)) {
      return false;
    }
  }
  // finished is set as the last step of run(), so the join below returns promptly.
  std::lock_guard<std::mutex> joinGuard(joinLock_);
  if (thread_.joinable()) thread_.join();
  return true;
}

bool Thread::isRunning() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->started && !state_->finished;
}

std::string Thread::failure() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->failure;
}

std::uint32_t Thread::timeSinceStart() const {
  const State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.started) return 0;
  const auto end = s.finished ? s.endTime : std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - s.startTime);
  return clampMilliseconds(static_cast<std::uint64_t>(elapsed.count()));
}

void Thread::cpuTimes(std::uint32_t& user, std::uint32_t& kernel) const {
  const State& s = *state_;
  int tid = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    user = s.finalUserTime;
    kernel = s.finalKernelTime;
    if (s.finished || s.tid == 0) return;
    tid = s.tid;
  }
  std::uint64_t userTicks = 0, kernelTicks = 0;
  if (!readTaskTimes(tid, userTicks, kernelTicks)) return;  // ended meanwhile
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.finished) {  // ended meanwhile: the final values are the precise ones
    user = s.finalUserTime;
    kernel = s.finalKernelTime;
    return;
  }
  user = clampMilliseconds(userTicks * 1000 / static_cast<std::uint64_t>(ticksPerSecond));
  kernel = clampMilliseconds(kernelTicks * 1000 / static_cast<std::uint64_t>(ticksPerSecond));
}

std::uint32_t Thread::userTime() const {
  std::uint32_t user = 0, kernel = 0;
  cpuTimes(user, kernel);
  return user;
}

std::uint32_t Thread::kernelTime() const {
  std::uint32_t user = 0, kernel = 0;
  cpuTimes(user, kernel);
  return kernel;
}

bool Thread::setNiceValue(int nice) {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.finished) return false;
  if (s.tid == 0) {  // applied by the thread when it starts
    s.pendingNice = nice;
    s.hasPendingNice = true;
    return true;
  }
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), nice) == 0;
}

bool Thread::sleep(std::uint64_t microseconds) {
  State& s = *state_;
  std::unique_lock<std::mutex> guard(s.lock);
  const auto interrupted = [&s] {
    return s.wakePending || s.stopRequested.load(std::memory_order_acquire);
  };
  // A very long sleep is capped at about 285 years, so the deadline cannot overflow.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 53;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(microseconds > kLongest ? kLongest : microseconds);
  if (!s.changed.wait_until(guard, deadline, interrupted)) return true;
  s.wakePending = false;
  return false;
}

void Thread::sleepMicroseconds(std::uint64_t microseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

Thread* Thread::current() { return currentThread; }

}  // namespace Tessam
