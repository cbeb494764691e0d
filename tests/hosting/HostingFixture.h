#ifndef TESTS_HOSTING_HOSTINGFIXTURE_H
#define TESTS_HOSTING_HOSTINGFIXTURE_H

// Shared pieces of the application, systems and execution-environment tests: a
// configuration root in a fresh directory with application files written on disk, an
// ErrorLog that records what components log, and the tear-down of a component subtree
// (the tree itself never destroys its registered subcomponents).

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/DCComponent.h"
#include "components/ErrorLog.h"
#include "configuration/Configuration.h"
#include "hosting/DCApplication.h"
#include "support/TempDir.h"

namespace hostingtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes one application file "KEY = value" per entry; creates the profile directories.
inline void writeApplication(const std::string& root, const std::string& profile,
                             const std::string& application,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
  const std::filesystem::path directory = std::filesystem::path(root) / profile;
  std::filesystem::create_directories(directory);
  std::ofstream out(directory / application, std::ios::binary | std::ios::trunc);
  for (const auto& [key, value] : keys) {
    out << key << " = " << value << "\r\n";
  }
}

// Records every line logged while it is installed; logging always enabled.
class CapturingLog : public Application::ErrorLog {
 public:
  bool isLoggingEnabled() const override { return true; }
  void logError(std::uint32_t code, const std::string& text) override {
    std::lock_guard guard(lock_);
    lines_.emplace_back(code, text);
  }
  std::vector<std::pair<std::uint32_t, std::string>> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // How many lines carry exactly this code and text.
  std::size_t count(std::uint32_t code, const std::string& text) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.first == code && line.second == text;
    return n;
  }

 private:
  mutable std::mutex lock_;  // guards lines_
  std::vector<std::pair<std::uint32_t, std::string>> lines_;
};

// Installs a CapturingLog for its lifetime; puts back what was installed before.
class ScopedCapture {
 public:
  ScopedCapture() : previous_(Application::ErrorLog::current()) {
    Application::ErrorLog::install(&log_);
  }
  ~ScopedCapture() { Application::ErrorLog::install(previous_); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  const CapturingLog& log() const { return log_; }

 private:
  CapturingLog log_;
  Application::ErrorLog* previous_;
};

// Destroys the registered subcomponents below the component, deepest first.
inline void destroySubtree(Application::DCComponent& component) {
  const std::map<std::string, Application::DCComponent*> children = component.components();
  for (const auto& [name, child] : children) {
    destroySubtree(*child);
    component.removeComponent(name);
  }
}

// Destroys the components below the application, then the application (which stops its
// workers), then the thread manager with its workers: tasks leave their workers while
// their owners still exist, and the application stops workers that still exist.
inline void destroyApplication(Application::DCApplication*& application) {
  if (application == nullptr) return;
  Application::ErrorLog::install(application);
  Application::DCComponent* manager = application->component("THREAD MANAGER");
  const std::map<std::string, Application::DCComponent*> children = application->components();
  for (const auto& [name, child] : children) {
    if (child == manager) continue;
    destroySubtree(*child);
    application->removeComponent(name);
  }
  delete application;
  application = nullptr;
  if (manager != nullptr) {
    destroySubtree(*manager);
    delete manager;
  }
}

// A configuration root in a fresh directory, set for the store; the store is destroyed
// and the root reset at the end.
class ConfigurationRoot {
 public:
  ConfigurationRoot() { Application::Configuration::setConfigPath(dir_.path()); }
  ~ConfigurationRoot() {
    Application::Configuration::destroy();
    Application::Configuration::setConfigPath("");
  }
  ConfigurationRoot(const ConfigurationRoot&) = delete;
  ConfigurationRoot& operator=(const ConfigurationRoot&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& profile, const std::string& application,
             const std::vector<std::pair<std::string, std::string>>& keys) const {
    writeApplication(dir_.path(), profile, application, keys);
  }

 private:
  support::TempDir dir_;
};

}  // namespace hostingtest

#endif  // TESTS_HOSTING_HOSTINGFIXTURE_H
