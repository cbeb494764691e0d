// Cost of the command path: a three-level tree of configurable components (root ->
// MANAGER -> CHILD, configuration root in a fresh temporary directory) answers 1,000,000
// lines routed from the root, alternating PARAMETERS and CHANGE TITLE=value (CHANGE, so
// nothing is written to the store). As reference, the same lines handed straight to the
// child's processInput (no routing). Then two threads at once, each routing the same
// mix from the root, first to two children of their own, then both to the same child
// (where they take turns on its command lock).
//
// Usage: bench_commands [number of commands]

#include <memory>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "components/DCConfigurableComponent.h"
#include "components/DCParameter.h"
#include "configuration/Configuration.h"

namespace {

using Application::Configuration;
using Application::DCComponent;
using Application::DCConfigurableComponent;
using Application::DCObject;
using Application::DCParameter;
using Application::KeyLocation;

// Measures what routing a command line through a component tree costs, compared with calling the
// target component directly. main builds the tree over a temporary configuration store, and run()
// pushes a fixed cycle of lines through a callable that decides how each line reaches a child. The
// same run() serves the routed, the direct and the two-thread measurements, so they differ in the
// callable and the number of threads. The store's keys must exist before the manager is
// initialized, because its children are created from that profile.
constexpr const char* kChildrenProfile = "CHILDREN";

class Child : public DCConfigurableComponent {
 public:
  Child(const KeyLocation& location, DCObject* owner, const std::string& name)
      : DCConfigurableComponent(location, owner, name) {}
  // The base class is initialized first, then each parameter receives the address of the field it
  // works on. The fields therefore have to stay at the same address for as long as the parameters
  // are in use.
  Child& initialize() override {
    DCConfigurableComponent::initialize();
    addParameter(std::make_unique<DCParameter>("TITLE", Application::String, &title_,
                                               mutableKeyLocation(), "title", "UNTITLED",
                                               DCParameter::kOperatorChangeable));
    addParameter(std::make_unique<DCParameter>("PORT", Application::Unsigned, &port_,
                                               mutableKeyLocation(), "TCP port", "23",
                                               DCParameter::kOperatorChangeable));
    addParameter(std::make_unique<DCParameter>("ENABLED", Application::Boolean, &enabled_,
                                               mutableKeyLocation(), "switch", "YES",
                                               DCParameter::kOperatorChangeable));
    return *this;
  }

 private:
  std::string title_;
  std::atomic<std::uint32_t> port_{0};
  std::atomic<bool> enabled_{false};
};

class Manager : public DCConfigurableComponent {
 public:
  explicit Manager(DCObject* owner)
      : DCConfigurableComponent(KeyLocation("MAIN", "MANAGER", ""), owner, "MANAGER") {}
  // The children come from the plain new in createComponent, so the manager has to delete them
  // itself.
  ~Manager() override {
    for (const auto& [name, child] : components()) delete child;
  }
  Manager& initialize() override {
    DCConfigurableComponent::initialize();
    // Leaves application and key empty to address the whole profile; the children it yields are
    // built by createComponent below, under the names main later uses in its paths.
    createSubComponents(KeyLocation(kChildrenProfile, "", ""));
    return *this;
  }
  DCComponent* createComponent(const std::string& name) override {
    return new Child(KeyLocation(kChildrenProfile, name, ""), this, name);
  }
};

std::filesystem::path makeTemporaryRoot() {
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelvara-bench-" + std::to_string(random()));
    // create_directory answers false when the name is already taken, which leads to another random
    // name; other errors throw at once. A directory that already existed is therefore never used,
    // nor removed at the end.
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot create a temporary configuration root");
}

// Runs the lines and answers the seconds taken; fails when a change is refused.
template <typename Issue>
double run(std::uint64_t commands, Issue issue, std::uint64_t& replyBytes) {
  // The two titles differ so that successive changes set a new value: i = 1 sends Alpha, i = 3
  // sends Beta, i = 5 Alpha again.
  static const std::string kLines[] = {"PARAMETERS", "CHANGE TITLE=Alpha", "PARAMETERS",
                                       "CHANGE TITLE=Beta"};
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < commands; ++i) {
    const std::string& line = kLines[i % 4];
    const std::string reply = issue(line);
    // Odd indexes are the CHANGE lines, and only their reply has a fixed text to check. The
    // PARAMETERS replies just add to the byte count.
    if ((i % 2) == 1 && reply != "OK") {
      throw std::runtime_error("unexpected reply to " + line + ": " + reply);
    }
    replyBytes += reply.size();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t commands = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::filesystem::path root = makeTemporaryRoot();
  int status = 0;
  try {
    // The path has to be set before the first config() call below, so that the keys go into the
    // temporary directory.
    Configuration::setConfigPath(root.string());
    // One key for each child is enough to put CHILD and OTHER into the profile before the manager
    // reads it.
    Configuration::config().addOrReplaceKey(KeyLocation(kChildrenProfile, "CHILD", "PORT"), "2323");
    Configuration::config().addOrReplaceKey(KeyLocation(kChildrenProfile, "OTHER", "PORT"), "2424");

    DCConfigurableComponent application(KeyLocation("MAIN", "APPLICATION", ""), nullptr, "ROOT");
    application.initialize();
    // Declared after application, so it is destroyed first, while its owner still exists.
    Manager manager(&application);
    manager.initialize();
    application.addComponent(&manager, false);
    DCComponent* child = manager.component("CHILD");
    if (child == nullptr) throw std::runtime_error("the child was not created");

    std::uint64_t replyBytes = 0;
    // Joining the path and the line happens for each command inside the timed loop, so the routed
    // figure includes that concatenation; the direct one passes the line unchanged.
    const double routed = run(commands, [&](const std::string& line) {
      return application.processInput("MANAGER:CHILD:" + line, DCComponent::kConsoleLevel, "BENCH");
    }, replyBytes);
    const double direct = run(commands, [&](const std::string& line) {
      return child->processInput(line, DCComponent::kConsoleLevel, "BENCH");
    }, replyBytes);

    // Two threads, commands / 2 lines each; the figure is all lines over the wall time.
    const auto twoThreads = [&](const char* first, const char* second) {
      // Each thread adds to its own counter and stores into its own failure slot, so neither needs
      // a lock; both are read only after the joins.
      std::uint64_t bytes[2] = {0, 0};
      const auto begin = std::chrono::steady_clock::now();
      std::exception_ptr failure[2];
      std::thread threads[2];
      const char* paths[2] = {first, second};
      for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads[t] = std::thread([&, t] {
          try {
            const std::string prefix = std::string("MANAGER:") + paths[t] + ":";
            run(commands / 2, [&](const std::string& line) {
              return application.processInput(prefix + line, DCComponent::kConsoleLevel, "BENCH");
            }, bytes[t]);
          } catch (...) {
            // An exception leaving a thread's function would end the whole program, so it is kept
            // for the main thread.
            failure[t] = std::current_exception();
          }
        });
      }
      // Both threads are joined before any failure is rethrown, since destroying a std::thread
      // that is still joinable terminates the program.
      for (std::thread& thread : threads) thread.join();
      for (const std::exception_ptr& error : failure) {
        if (error) std::rethrow_exception(error);
      }
      replyBytes += bytes[0] + bytes[1];
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    const double apart = twoThreads("CHILD", "OTHER");
    const double together = twoThreads("CHILD", "CHILD");

    std::printf("commands: %llu (PARAMETERS and CHANGE alternating, %llu reply bytes)\n",
                static_cast<unsigned long long>(commands),
                static_cast<unsigned long long>(replyBytes));
    // With 1,000,000 commands in 2 seconds this prints 500000 commands/s and 2.000 us each.
    std::printf("routed ROOT -> MANAGER:CHILD: %.0f commands/s (%.3f us each)\n",
                commands / routed, routed * 1e6 / commands);
    std::printf("direct CHILD processInput:    %.0f commands/s (%.3f us each)\n",
                commands / direct, direct * 1e6 / commands);
    std::printf("two threads, two children:    %.0f commands/s in all\n", commands / apart);
    std::printf("two threads, the same child:  %.0f commands/s in all\n", commands / together);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_commands: %s\n", error.what());
    status = 1;
  }
  // The components were local to the try block, so they are already gone when the store is
  // destroyed, on success and on failure alike.
  Configuration::destroy();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing and replacing the benchmark's own
  // status.
  std::filesystem::remove_all(root, ignored);
  return status;
}
