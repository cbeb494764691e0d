#ifndef TESTS_FUZZ_SUPPORT_DEMOTREE_H
#define TESTS_FUZZ_SUPPORT_DEMOTREE_H

// The product's application running on a copy of examples/demo, as the service host runs
// it: built by the product's factory, initialised, its workers released. The copy lies
// in fuzz::workDirectory()/demo-<n> (a fresh one per start), with the placeholder
// @DEMO_DIR@ replaced by that directory and the telnet daemon's port set to 0 (any free
// port). Before the first start the process's HOME becomes the work directory (no
// .netrc of the user's) and KELVARA_SHUTDOWN_COMMAND names /bin/true, so that no reboot
// task of the tree restarts a computer.
//
// One tree per process; the fuzzing thread starts, asks and stops it. Failures to copy
// or to start throw std::runtime_error.

#include <cstdint>
#include <memory>
#include <string>

#include "hosting/DCApplication.h"
#include "product/ZedazuvoFactory.h"

namespace fuzz {

class DemoTree {
 public:
  // sourceRoot: the checkout that holds examples/demo.
  explicit DemoTree(std::string sourceRoot);
  // Stops the tree.
  ~DemoTree();
  DemoTree(const DemoTree&) = delete;
  DemoTree& operator=(const DemoTree&) = delete;

  // Copies the demo afresh and starts the application on it (stopping a running one
  // first, and removing its copy).
  void start();
  // The application's teardown; nothing when none runs.
  void stop();

  Application::DCApplication& application() const { return *application_; }
  // The copy the running tree uses.
  const std::string& directory() const { return directory_; }

  // The reply to one line as the local console and the telnet connection give it: the
  // application's processInput, or the message of an exception that escaped it (of the
  // standard family; any other is passed on). threw: whether one escaped.
  std::string ask(const std::string& line, std::uint32_t level, const std::string& userName,
                  bool& threw);

 private:
  std::string sourceRoot_;
  Zedazuvo::ZedazuvoFactory factory_;
  std::unique_ptr<Application::DCApplication> application_;
  std::string directory_;
  int starts_ = 0;
};

}  // namespace fuzz

#endif  // TESTS_FUZZ_SUPPORT_DEMOTREE_H
