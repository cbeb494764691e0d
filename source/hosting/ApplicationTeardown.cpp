#include "hosting/ApplicationTeardown.h"

#include <cstdint>
#include <map>
#include <string>

#include "components/ComponentTree.h"
#include "components/DCComponent.h"
#include "components/TreeLock.h"
#include "hosting/DCApplication.h"
#include "threads/ThreadManager.h"

namespace Application {

namespace {

// How long the teardown waits, in all, for the workers' threads to end.
constexpr std::uint32_t kWorkersEndMilliseconds = 2000;

}  // namespace

void destroyApplication(std::unique_ptr<DCApplication>& application) {
  if (!application) return;
  // Whatever a destructor logs goes to this application's log, not to an error log
  // that a test installed and may have destroyed.
  ErrorLog::install(application.get());
  ThreadManager* manager = application->threadManagerPointer();
  bool stopped = true;
  try {
    if (manager != nullptr) {
      manager->stopProcessing();
      stopped = manager->waitForThreads(kWorkersEndMilliseconds);
    }
    if (stopped) {
      DCComponent* logFile = application->component("LOG FILE");
      std::map<std::string, DCComponent*> children;
      {
        TreeLock::Shared lock;
        children = application->components();
      }
      for (const auto& [name, child] : children) {
        if (child == manager || child == logFile) continue;
        destroySubtree(*child);
        application->removeComponent(name);
      }
      if (logFile != nullptr) {
        destroySubtree(*logFile);
        application->removeComponent("LOG FILE");
      }
    }
  } catch (...) {
    // A destructor reports nothing; what is left stays for the process's end.
    stopped = false;
  }
  application.reset();
  if (stopped && manager != nullptr) {
    try {
      destroySubtree(*manager);
    } catch (...) {
    }
    delete manager;
  }
}

}  // namespace Application
