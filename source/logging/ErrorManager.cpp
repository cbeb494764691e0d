/*
 * Carries messages from the posting threads to the handlers through a locked queue. sendMessage()
 * appends to it; timeSlice() works from the front, deletes a message once the handlers have
 * returned, then counts the slice and has the statistics saved. setStatisticsManagerCreator() must
 * come before initialize(), which builds the statistics manager with the installed creator.
 */
#include "logging/ErrorManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "components/DCParameter.h"
#include "logging/DCErrorHandler.h"
#include "logging/Message.h"
#include "platform/Strings.h"

namespace Application {

namespace {

constexpr const char* kNumberOfItems = "NUMBER OF ITEMS";
constexpr const char* kOperatorOnly = "ERROR: this command can only be issued by operator";

// Set once at start-up, before any worker runs; read by initialize().
ErrorManager::StatisticsManagerCreator& statisticsManagerCreator() {
  // Constructed on the first call, so installing a creator does not depend on the order in which
  // static objects are initialised.
  static ErrorManager::StatisticsManagerCreator creator;
  return creator;
}

}  // namespace

void ErrorManager::setStatisticsManagerCreator(StatisticsManagerCreator creator) {
  statisticsManagerCreator() = std::move(creator);
}

ErrorManager::ErrorManager(const KeyLocation& location, DCObject* owner)
    : DCTask(location, owner, kName, false, kVisible, kInstallerLevel) {}

ErrorManager::~ErrorManager() = default;

ErrorManager& ErrorManager::initialize() {
  KeyLocation managerLocation = keyLocation();
  managerLocation.setApplication(kStatisticsManagerApplication);
  const StatisticsManagerCreator& creator = statisticsManagerCreator();
  DCComponent* manager = creator ? creator(managerLocation, this) : nullptr;
  // The cast of a null pointer is null, so a missing creator, an empty result and a component that
  // is no StatisticsSaver all end in the branch below.
  auto* saver = dynamic_cast<StatisticsSaver*>(manager);
  if (saver == nullptr) {
    delete manager;
    throw std::logic_error("ERROR MANAGER: no statistics manager can be created");
  }
  initializeAndAdd(*manager);  // registered even when it fails, and goes with the tree
  // Set only once registration has returned: if it throws, saver_ stays null and timeSlice() skips
  // the saving.
  statisticsManager_ = manager;
  saver_ = saver;

  addParameter(std::make_unique<DCParameter>(
      kMaxMessagesName, Unsigned, &maxMessagesToProcess_, mutableKeyLocation(),
      "The maximum number of messages that can be processed in one time slice of error "
      "manager, 0 - unlimited",
      "0", DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kUpdateCyclesName, Unsigned, &updateCycles_, mutableKeyLocation(),
      "Specifies every Nth cycle to call handlers to update time statistics", "1",
      DCParameter::kInstallerChangeable));
  DCTask::initialize();
  return *this;
}

std::string ErrorManager::type() const { return "ErrorManager"; }

bool ErrorManager::isType(const std::string& name) const {
  return name == "ErrorManager" || DCTask::isType(name);
}

std::vector<DCComponent::CommandEntry> ErrorManager::commandEntries() const {
  return withOwnCommands(DCTask::commandEntries(),
                         {{kNumberOfItems, kOperatorLevel, "NUMBER OF ITEMS", "NUMBER OF ITEMS",
                           "the number of messages waiting in the queue"}});
}

std::string ErrorManager::processInput(const std::string& command, std::uint32_t accessLevel,
                                       const std::string& userName) {
  // Compared in upper case and as a prefix, so "number of items" matches, with or without text
  // after it.
  if (!isNotLastComponent(command) &&
      Tessam::startsWith(Tessam::toUpper(command), kNumberOfItems)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnly;
    return std::to_string(queuedMessages()) + " Messages in queue";
  }
  return DCTask::processInput(command, accessLevel, userName);
}

ErrorManager& ErrorManager::sendMessage(Message* message) {
  // Owned before the lock is taken, so the message is freed if locking or queueing throws.
  std::unique_ptr<Message> owned(message);
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.push_back(std::move(owned));
  // Copied into an atomic so that queuedMessages() needs no lock and does not wait while handlers
  // run.
  queued_.store(queue_.size(), std::memory_order_relaxed);
  return *this;
}

ErrorManager& ErrorManager::addHandler(DCErrorHandler* handler) {
  // Comes first: a handler whose initialisation throws enters neither the list nor the tree.
  handler->initialize();
  handlers_.push_back(handler);
  addComponent(handler, false);
  return *this;
}

std::string ErrorManager::structuralRefusal(const DCComponent& child, Change kind) const {
  const bool reached = &child == statisticsManager_ ||
                       std::find(handlers_.begin(), handlers_.end(), &child) != handlers_.end();
  // A rename keeps the object alive and the stored pointers valid, so that decision is left to the
  // base class.
  if (reached && kind != Change::Rename) return "ERROR: component can not be removed";
  return DCTask::structuralRefusal(child, kind);
}

void ErrorManager::prepareToLoseSubcomponents() { detachFromThread(); }

ErrorManager& ErrorManager::timeSlice() {
  const std::uint32_t limit = maxMessagesToProcess_.load(std::memory_order_relaxed);
  for (std::uint32_t count = 0; limit == 0 || count < limit; ++count) {
    // Taken anew for each message, which lets posters in between two messages; with limit 0 the
    // slice also handles what they add before the queue is found empty.
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) break;
    // A handler that throws leaves the message in front for the next slice.
    for (DCErrorHandler* handler : handlers_) handler->handleMessage(*queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  // Runs after an empty queue too, but a handler's exception skips both this and the saving.
  updateStatistics();
  if (saver_ != nullptr) saver_->saveAfterTimeSlice();
  return *this;
}

ErrorManager& ErrorManager::updateStatistics() {
  // With updateCycles_ at 1, the first slice compares 1 > 1 and does nothing; the second compares
  // 2 > 1, resets the counter and calls the handlers. With 0 they are called on every slice.
  if (++cycleCounter_ > updateCycles_.load(std::memory_order_relaxed)) {
    cycleCounter_ = 0;
    for (DCErrorHandler* handler : handlers_) handler->updateStatistics();
  }
  return *this;
}

}  // namespace Application
