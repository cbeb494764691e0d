/*
 * Each start makes a numbered copy of the demo, rewrites its placeholder and port, points the
 * process-wide configuration path at it and only then builds, initialises and releases the
 * application. Stopping destroys the application before the configuration. The copy outlives
 * stop(): it goes at the next start or with the work directory. ask() needs a successful start()
 * before it, because it uses the application without testing for null.
 */
#include "support/DemoTree.h"

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "support/FuzzSupport.h"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlaceholder = "@DEMO_DIR@";

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The demo as scripts/demo installs it, into target.
void copyDemo(const std::string& sourceRoot, const std::string& target) {
  const fs::path source = fs::path(sourceRoot) / "examples" / "demo";
  std::error_code error;
  fs::create_directories(target, error);
  // This call sets error anew, so only its own outcome is tested; a target that could not be made
  // shows up as a failed copy.
  fs::copy(source, target, fs::copy_options::recursive, error);
  if (error) {
    throw std::runtime_error("cannot copy " + source.string() + " to " + target + ": " +
                             error.message());
  }
  const std::string placeholder = kPlaceholder;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    std::string text = readAll(entry.path());
    std::string::size_type at = text.find(placeholder);
    if (at == std::string::npos) continue;
    // The search resumes behind the inserted path, so inserted text is not scanned again. With a
    // match at 10 and a target of 30 characters it goes on at 40.
    for (; at != std::string::npos; at = text.find(placeholder, at + target.size())) {
      text.replace(at, placeholder.size(), target);
    }
    writeAll(entry.path(), text);
  }
  // Any free port: several fuzzing processes may run side by side.
  const fs::path daemon = fs::path(target) / "MAIN" / "TELNET DAEMON";
  std::istringstream lines(readAll(daemon));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // Only a line that begins with the key is replaced: "PORT = 2300" becomes "PORT = 0", while an
    // indented one stays.
    text += (line.rfind("PORT = ", 0) == 0 ? std::string("PORT = 0") : line) + "\n";
  }
  writeAll(daemon, text);
}

}  // namespace

DemoTree::DemoTree(std::string sourceRoot) : sourceRoot_(std::move(sourceRoot)) {}

DemoTree::~DemoTree() { stop(); }

void DemoTree::start() {
  stop();
  if (starts_ == 0) {
    ::setenv("HOME", workDirectory().c_str(), 1);
    ::setenv("KELVARA_SHUTDOWN_COMMAND", "/bin/true", 1);
  }
  std::error_code ignored;
  if (!directory_.empty()) fs::remove_all(directory_, ignored);
  // The name is stored before the copying begins, so the next start removes even a half-made copy,
  // and a number is not used twice.
  directory_ = workDirectory() + "/demo-" + std::to_string(++starts_);
  copyDemo(sourceRoot_, directory_);
  Application::Configuration::setConfigPath(directory_);
  application_.reset(factory_.createApplication());
  if (!application_) throw std::runtime_error("the factory created no application");
  application_->initialize();
  application_->postInitializationSemaphore();
}

void DemoTree::stop() {
  if (!application_) return;
  Application::destroyApplication(application_);
  // The next start reads its own copy's files.
  Application::Configuration::destroy();
}

std::string DemoTree::ask(const std::string& line, std::uint32_t level,
                          const std::string& userName, bool& threw) {
  threw = false;
  try {
    return application_->processInput(line, level, userName);
  } catch (const std::exception& error) {
    threw = true;
    return error.what();
  }
}

}  // namespace fuzz
