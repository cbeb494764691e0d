#ifndef TESTS_THREADS_THREADSFIXTURE_H
#define TESTS_THREADS_THREADSFIXTURE_H

// Shared pieces of the worker, task and thread-manager tests: a real application built
// through the factory on a configuration root in a fresh directory, and a task that
// counts its slices.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/DCComponent.h"
#include "components/ErrorLog.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "support/ApplicationTeardown.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/RemoteSettings.h"
#include "support/StandardSettings.h"
#include "support/Wait.h"
#include "threads/DCTask.h"
#include "threads/DCThread.h"
#include "threads/ThreadManager.h"

namespace threadstest {

using support::CapturingLog;
using support::waitUntil;

// A task at ("TASKS", name, "") that counts its slices and records the worker's pass
// count at each. It throws from timeSlice while `failing` is set.
class CountingTask : public Application::DCTask {
 public:
  static constexpr const char* kProfile = "TASKS";

  CountingTask(Application::DCObject* owner, const std::string& name)
      : DCTask(Application::KeyLocation(kProfile, name, ""), owner, name) {}
  ~CountingTask() override { detachFromThread(); }

  CountingTask& timeSlice() override {
    slices.fetch_add(1);
    if (Application::DCThread* worker = owningThread()) {
      std::lock_guard<std::mutex> guard(lock_);
      passes_.push_back(worker->loopsCount());
    }
    if (onSlice) onSlice(*this);
    if (failing.load()) throw std::runtime_error("slice failed");
    return *this;
  }
  CountingTask& firstTimeSlice() override {
    firsts.fetch_add(1);
    return *this;
  }
  std::vector<std::uint32_t> passes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passes_;
  }

  std::atomic<int> slices{0};
  std::atomic<int> firsts{0};
  std::atomic<bool> failing{false};
  // Called inside every slice; set before the task is attached.
  std::function<void(CountingTask&)> onSlice;

 private:
  mutable std::mutex lock_;  // guards passes_
  std::vector<std::uint32_t> passes_;
};

// A configuration root with a THREADS profile, and a real application on it.
class ApplicationTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kConsole = Application::DCComponent::kConsoleLevel;

  void SetUp() override {
    // What the other standard components of the application need to start.
    root_.write("MAIN", "LOG FILE",
                {{"LOGGING LEVEL", "60"},
                 {"SIZE LIMIT", "10000000"},
                 {"FILE NAME", root_.file("kelvara.log")}});
    root_.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
    support::writeRemoteSettings(root_);
    support::writeErrorManagerSettings(root_);
  }

  void TearDown() override {
    tasks_.clear();  // each detaches itself before its worker goes
    support::destroyApplication(application_);
    if (Application::ErrorLog::current() == &log_) Application::ErrorLog::install(nullptr);
  }

  // The usual workers: DEFAULT (the defaults), MAIN and SLOW, none sleeping long.
  void writeThreads(const std::string& sleepMicroseconds = "0") {
    root_.write("THREADS", "DEFAULT",
                {{"PRIORITY LEVEL", "NO CHANGE"},
                 {"MAX SLEEP TIME", sleepMicroseconds},
                 {"EXIT AFTER EXCEPTION", "NO"}});
    root_.write("THREADS", "MAIN", {});
    root_.write("THREADS", "SLOW", {});
  }

  // A task's stored settings. Files written once the store has read the profile are not
  // seen: write them before startApplication().
  void writeTask(const std::string& name, const std::string& thread,
                 const std::string& priority = "0", const std::string& operational = "YES") {
    root_.write(
        CountingTask::kProfile, name,
        {{"TASK PRIORITY", priority}, {"THREAD NAME", thread}, {"OPERATIONAL", operational}});
  }

  // Creates and initialises the application through the factory; the workers wait for
  // post().
  void startApplication() {
    application_ = factory_.createApplication();
    ASSERT_NE(application_, nullptr);
    application_->initialize();
  }
  void post() { application_->postInitializationSemaphore(); }

  // Installs a capturing log in place of the application's (put back at the end).
  CapturingLog& capture() {
    Application::ErrorLog::install(&log_);
    return log_;
  }

  // A counting task owned by the test, initialised (which attaches it by its stored
  // THREAD NAME).
  CountingTask& makeTask(const std::string& name, Application::DCObject* owner = nullptr) {
    tasks_.push_back(std::make_unique<CountingTask>(owner, name));
    tasks_.back()->initialize();
    return *tasks_.back();
  }

  Application::ThreadManager& manager() { return application_->threadManager(); }
  Application::DCThread& worker(const std::string& name) {
    Application::DCThread* found = manager().thread(name);
    if (found == nullptr) throw std::logic_error("no worker " + name);
    return *found;
  }
  std::string command(Application::DCComponent& component, const std::string& line,
                      std::uint32_t level = kConsole) {
    return component.processInput(line, level, "TEST");
  }

  support::ConfigurationRoot root_;  // first: the store goes after everything using it
  // An owner for tasks whose full name must be longer than their own ("HOLDER:T1").
  Application::DCComponent holder_{nullptr, "HOLDER"};
  Application::DCApplicationFactory factory_;
  Application::DCApplication* application_ = nullptr;
  CapturingLog log_;
  std::vector<std::unique_ptr<CountingTask>> tasks_;
};

}  // namespace threadstest

#endif  // TESTS_THREADS_THREADSFIXTURE_H
