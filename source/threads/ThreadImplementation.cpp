#include "threads/ThreadImplementation.h"

#include <stdexcept>

#include "platform/Thread.h"
#include "threads/DCThread.h"

namespace Application {

namespace {

// Identity numbers, process-wide, from 1. Atomic: daemons create implementations on
// their own threads while the tree is built on another.
std::atomic<std::uint32_t> nextId{1};

struct PriorityLevel {
  const char* name;
  const char* code;
  bool changes;  // false for "NO CHANGE"
  int nice;      // the nice value that stands for the level
};

// The nice values keep the order of the levels: a worker set above normal gets a
// smaller nice value than a normal one, an idle one the largest there is.
constexpr PriorityLevel kLevels[] = {
    {"NO CHANGE", "NC", false, 0},     {"ABOVE NORMAL", "AN", true, -5},
    {"BELOW NORMAL", "BN", true, 5},   {"HIGHEST", "HI", true, -10},
    {"IDLE", "ID", true, 19},          {"LOWEST", "LO", true, 10},
    {"NORMAL", "NO", true, 0},         {"TIME CRITICAL", "TC", true, -20},
};

const PriorityLevel* findLevel(const std::string& level) {
  for (const PriorityLevel& candidate : kLevels) {
    if (level == candidate.name || level == candidate.code) {
      return &candidate;
    }
  }
  return nullptr;
}

}  // namespace

ThreadImplementation::ThreadImplementation()
    : id_(nextId.fetch_add(1, std::memory_order_relaxed)),
      thread_(std::make_unique<Tessam::Thread>()) {}

ThreadImplementation::~ThreadImplementation() { ThreadImplementation::stop(false); }

ThreadImplementation& ThreadImplementation::stop(bool) {
  // Before start() a stop request would stay pending and make every later sleep
  // return at once; the loop is not running then, so there is nothing to stop.
  if (started_.load(std::memory_order_acquire)) {
    thread_->stop();
  }
  return *this;
}

ThreadImplementation& ThreadImplementation::start(DCThread& worker) {
  if (started_.exchange(true, std::memory_order_acq_rel)) {
    throw std::logic_error("cannot start a thread implementation twice");
  }
  thread_->start(&worker, &DCThread::threadFunction);
  return *this;
}

bool ThreadImplementation::wait(std::uint32_t milliseconds) {
  if (isCurrentThread()) {
    return false;  // the loop cannot wait for its own end
  }
  return thread_->wait(milliseconds);
}

ThreadImplementation& ThreadImplementation::wake() {
  thread_->wake();
  return *this;
}

std::uint32_t ThreadImplementation::timeSinceStart() const { return thread_->timeSinceStart(); }

std::uint32_t ThreadImplementation::userTime() const { return thread_->userTime(); }

std::uint32_t ThreadImplementation::kernelTime() const { return thread_->kernelTime(); }

ThreadImplementation& ThreadImplementation::setPriority(const std::string& level) {
  int nice = 0;
  if (niceValue(level, nice)) {
    thread_->setNiceValue(nice);  // refused without the privilege: ignored
  }
  return *this;
}

void ThreadImplementation::checkPriority(const std::string& level) {
  if (findLevel(level) == nullptr) {
    throw std::runtime_error(level + " : Invalid thread priority level");
  }
}

bool ThreadImplementation::niceValue(const std::string& level, int& nice) {
  checkPriority(level);
  const PriorityLevel* found = findLevel(level);
  nice = found->nice;
  return found->changes;
}

bool ThreadImplementation::isCurrentThread() const {
  return Tessam::Thread::current() == thread_.get();
}

}  // namespace Application
