#ifndef SOURCE_THREADS_THREADMANAGER_H
#define SOURCE_THREADS_THREADMANAGER_H

// "THREAD MANAGER": owns the configured workers of the application. At initialisation
// it builds one DCThread per application of the profile "THREADS" (the application
// "DEFAULT" there holds the workers' defaults and is not a worker), starts each at once
// (they wait for the application's initialisation semaphore before running tasks),
// finds workers by name for the tasks, lets operators add workers with ADD COMPONENT,
// and stops them all when the application ends.
//
// Ownership: the workers are its subcomponents; removing one destroys it (which waits
// for its loop and detaches its tasks).
//
// Threads: the map of workers is the tree's, under the tree lock; tasks look their
// worker up by name and pin it while they attach to it.

#include <cstdint>
#include <string>
#include <vector>

#include "components/DCConfigurableComponent.h"

namespace Tessam {
class EventSemaphore;
}

namespace Application {

class DCThread;

class ThreadManager : public DCConfigurableComponent {
 private:
  // Depth first below component: the full name of the first task whose "THREAD NAME" is
  // workerName, in user (left empty when none). Under the tree lock.
  static void findTaskConfiguredFor(const DCComponent& component, const std::string& workerName,
                                    std::string& user);

  Tessam::EventSemaphore* startSignal_ = nullptr;  // see setStartSignal()


 public:
  static constexpr const char* kName = "THREAD MANAGER";
  static constexpr const char* kThreadsProfile = "THREADS";

  // Location profile "MAIN", application "THREAD MANAGER"; visible from level 20.
  explicit ThreadManager(DCObject* owner);
  ~ThreadManager() override;

  // The default worker "DEFAULT" (when "THREADS" has one), then every other application
  // of "THREADS": created, initialised, started and filed. An invalid stored value
  // throws out of here.
  ThreadManager& initialize() override;
  std::string type() const override;  // "ThreadManager"
  bool isType(const std::string& name) const override;
  bool canCreateSubcomponents() const override;  // true
  // A new DCThread at ("THREADS", name, ""), this manager as owner; neither initialised,
  // registered nor started.
  DCComponent* createComponent(const std::string& name) override;
  // Gives the worker a SleeperThread and the application's initialisation semaphore
  // (none without an application), starts it, then files it. component must be a
  // DCThread (std::invalid_argument otherwise). A worker that cannot be started is
  // destroyed and the error propagates.
  ThreadManager& addComponent(DCComponent* component, bool flag) override;
  bool canRemovePermanently() const override;  // false
  // createComponent(name) when "THREADS" has an application of that name, else null.
  DCConfigurableComponent* createDefaultComponent(const std::string& name) override;
  ThreadManager& parameterModified(DCParameter& parameter) override;

  // The worker filed under the upper-cased name, or null.
  DCThread* thread(const std::string& name) const;
  // The workers' names in map order.
  std::vector<std::string> threadNames() const;

  // The thread manager through which tasks find their workers: the application installs
  // the one it owns (and removes it before it goes). Null when none is installed.
  static ThreadManager* installed();
  static void install(ThreadManager* manager);
  // Workers added from now on wait for it before their first pass. Not owned (the
  // application's, which outlives its workers); null: no wait.
  ThreadManager& setStartSignal(Tessam::EventSemaphore* signal);
  // Also refuses RENAME and REMOVE PERMANENTLY of a worker that holds tasks or that a
  // task of the tree (or a manager's default task) names as its "THREAD NAME".
  std::string structuralRefusal(const DCComponent& child, Change kind) const override;
  // Stops every worker without waiting (each asks its tasks to stop and wakes from its
  // sleep at once), in name order.
  ThreadManager& stopProcessing();
  // Waits until every worker's OS thread has ended, at most `milliseconds` in all.
  // True when all have ended.
  bool waitForThreads(std::uint32_t milliseconds);
};

}  // namespace Application

#endif  // SOURCE_THREADS_THREADMANAGER_H
