#ifndef SOURCE_LOGGING_ERRORMANAGER_H
#define SOURCE_LOGGING_ERRORMANAGER_H

// The task "ERROR MANAGER": any thread posts it a Message; in its time slices it hands
// each queued message to every registered handler (DCErrorHandler) in the order of
// registration and then discards it. "MAX MESSAGES TO PROCESS" bounds the messages of
// one slice (0: no bound); every ("UPDATE CYCLES" + 1)-th slice the handlers update
// their statistics; after every slice the statistics manager saves the statistics.
//
// The error manager creates and owns (as its subcomponent "STATISTICS") the statistics
// manager, at its own location with the application "STATISTICS MANAGER". The
// statistics layer lies above this one, so the manager is made by the creator that the
// application installs for the process (its factory's createStatisticsManager) and
// reached through StatisticsSaver. Without a creator, or when it makes nothing, the
// error manager cannot be initialised.
//
// A handler that throws leaves its message at the front of the queue: the next slice
// offers it to every handler again, from the first.
//
// Threads: sendMessage() from any thread; the slices on the error manager's worker. The
// queue lock guards the queue and is held while the handlers of one message run, so a
// poster waits for them. Handlers are added before the workers start (start-up) and the
// list is only read afterwards. Messages still queued at destruction are discarded.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "threads/DCTask.h"

namespace Application {

class DCErrorHandler;
class Message;

// What the error manager asks of its statistics manager.
class StatisticsSaver {
 public:
  virtual ~StatisticsSaver() = default;
  // Writes the changed statistics and starts the periods that have ended.
  virtual void saveAfterTimeSlice() = 0;
};

class ErrorManager : public DCTask {
 public:
  static constexpr const char* kName = "ERROR MANAGER";
  static constexpr const char* kStatisticsManagerApplication = "STATISTICS MANAGER";
  static constexpr const char* kMaxMessagesName = "MAX MESSAGES TO PROCESS";
  static constexpr const char* kUpdateCyclesName = "UPDATE CYCLES";

  // Makes a statistics manager (a component that is also a StatisticsSaver) at the
  // location with the owner; neither initialised nor registered. Null when it cannot.
  using StatisticsManagerCreator =
      std::function<DCComponent*(const KeyLocation& location, DCObject* owner)>;
  // For the whole process; set once by the application before any error manager is
  // initialised.
  static void setStatisticsManagerCreator(StatisticsManagerCreator creator);

  // owner: not owned. Not auto-deleted, visible, visibility level 30.
  ErrorManager(const KeyLocation& location, DCObject* owner);
  ~ErrorManager() override;

  // The statistics manager (created, initialised and registered), the two parameters,
  // then the task initialisation.
  ErrorManager& initialize() override;
  std::string type() const override;  // "ErrorManager"
  bool isType(const std::string& name) const override;
  // "NUMBER OF ITEMS" (operator): "%d Messages in queue"; anything else as a component.
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  ErrorManager& timeSlice() override;

  // Takes ownership of the message and queues it. Any thread.
  ErrorManager& sendMessage(Message* message);
  // Initialises the handler, appends it to the list and registers it as a subcomponent.
  // Only before the workers start.
  ErrorManager& addHandler(DCErrorHandler* handler);
  // Counts the slice; every (updateCycles + 1)-th one each handler updates its statistics.
  ErrorManager& updateStatistics();

  // The statistics manager and the handlers cannot be removed: the slices reach them.
  std::string structuralRefusal(const DCComponent& child, Change kind) const override;

  // Leaves its worker before the statistics manager and the handlers are destroyed (a
  // slice reaches them, and never blocks for long).
  void prepareToLoseSubcomponents() override;

  // The statistics manager; null before initialize().
  DCComponent* statisticsManager() const { return statisticsManager_; }
  std::size_t queuedMessages() const { return queued_.load(std::memory_order_relaxed); }

 private:
  DCComponent* statisticsManager_ = nullptr;  // not owned: registered in the tree
  StatisticsSaver* saver_ = nullptr;          // the same object
  std::deque<std::unique_ptr<Message>> queue_;
  std::mutex queueLock_;
  std::atomic<std::size_t> queued_{0};  // the queue's length, for NUMBER OF ITEMS
  std::vector<DCErrorHandler*> handlers_;  // not owned: registered in the tree
  std::atomic<std::uint32_t> maxMessagesToProcess_{0};
  std::atomic<std::uint32_t> updateCycles_{1};
  std::uint32_t cycleCounter_ = 0;  // the worker's alone
};

}  // namespace Application

#endif  // SOURCE_LOGGING_ERRORMANAGER_H
