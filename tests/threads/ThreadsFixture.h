#ifndef TESTS_THREADS_THREADSFIXTURE_H
#define TESTS_THREADS_THREADSFIXTURE_H

// Shared pieces of the worker, task and thread-manager tests: a configuration root in a
// fresh directory with application files on disk, a real application built through the
// factory, an ErrorLog that records what components log, a task that counts its slices,
// and waits with deadlines.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/DCComponent.h"
#include "components/ErrorLog.h"
#include "configuration/Configuration.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "support/TempDir.h"
#include "threads/DCTask.h"
#include "threads/DCThread.h"
#include "threads/ThreadManager.h"

namespace threadstest {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Polls the condition until it holds or the deadline passes; the result of the last look.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Writes one application file, "KEY = value" per line; creates the profile directory.
inline void writeApplication(const std::string& root, const std::string& profile,
                             const std::string& application, const Keys& keys) {
  const std::filesystem::path directory = std::filesystem::path(root) / profile;
  std::filesystem::create_directories(directory);
  std::ofstream out(directory / application, std::ios::binary | std::ios::trunc);
  for (const auto& [key, value] : keys) out << key << " = " << value << "\n";
}

// Records every line logged while it is installed; logging always enabled.
class CapturingLog : public Application::ErrorLog {
 public:
  bool isLoggingEnabled() const override { return true; }
  void logError(std::uint32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(code, text);
  }
  std::size_t count(std::uint32_t code, const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.first == code && line.second == text;
    return n;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
  }

 private:
  mutable std::mutex lock_;  // guards lines_
  std::vector<std::pair<std::uint32_t, std::string>> lines_;
};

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
    Application::Configuration::setConfigPath(dir_.path());
    // What the other standard components of the application need to start.
    writeApplication(dir_.path(), "MAIN", "LOG FILE",
                     {{"LOGGING LEVEL", "60"},
                      {"SIZE LIMIT", "10000000"},
                      {"FILE NAME", dir_.file("kelvara.log")}});
    writeApplication(dir_.path(), "MAIN", "EXECUTION ENVIROMENT",
                     {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
  }

  void TearDown() override {
    tasks_.clear();  // each detaches itself before its worker goes
    stopApplication();
    Application::Configuration::destroy();
    Application::Configuration::setConfigPath("");
  }

  // The usual workers: DEFAULT (the defaults), MAIN and SLOW, none sleeping long.
  void writeThreads(const std::string& sleepMicroseconds = "0") {
    writeApplication(dir_.path(), "THREADS", "DEFAULT",
                     {{"PRIORITY LEVEL", "NO CHANGE"},
                      {"MAX SLEEP TIME", sleepMicroseconds},
                      {"EXIT AFTER EXCEPTION", "NO"}});
    writeApplication(dir_.path(), "THREADS", "MAIN", {});
    writeApplication(dir_.path(), "THREADS", "SLOW", {});
  }

  // A task's stored settings. Files written once the store has read the profile are not
  // seen: write them before startApplication().
  void writeTask(const std::string& name, const std::string& thread,
                 const std::string& priority = "0", const std::string& operational = "YES") {
    writeApplication(dir_.path(), CountingTask::kProfile, name,
                     {{"TASK PRIORITY", priority},
                      {"THREAD NAME", thread},
                      {"OPERATIONAL", operational}});
  }

  // Creates and initialises the application through the factory; the workers wait for
  // post().
  void startApplication() {
    application_ = factory_.createApplication();
    ASSERT_NE(application_, nullptr);
    application_->initialize();
  }
  void post() { application_->postInitializationSemaphore(); }

  // Destroys the application (which stops its workers), then the tree it leaves behind,
  // deepest first.
  void stopApplication() {
    if (application_ == nullptr) return;
    Application::ErrorLog::install(application_);
    const std::map<std::string, Application::DCComponent*> children = application_->components();
    delete application_;
    application_ = nullptr;
    for (const auto& [name, child] : children) {
      destroySubtree(*child);
      delete child;
    }
  }
  static void destroySubtree(Application::DCComponent& component) {
    const std::map<std::string, Application::DCComponent*> children = component.components();
    for (const auto& [name, child] : children) {
      destroySubtree(*child);
      component.removeComponent(name);
    }
  }

  // Installs a capturing log in place of the application's (put back by stopApplication).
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

  support::TempDir dir_;
  // An owner for tasks whose full name must be longer than their own ("HOLDER:T1").
  Application::DCComponent holder_{nullptr, "HOLDER"};
  Application::DCApplicationFactory factory_;
  Application::DCApplication* application_ = nullptr;
  CapturingLog log_;
  std::vector<std::unique_ptr<CountingTask>> tasks_;
};

}  // namespace threadstest

#endif  // TESTS_THREADS_THREADSFIXTURE_H
