/*
 * Feeds each counter increment to one statistics component per period type, and has those
 * components save, roll over and purge their files. A component comes from the installed creator,
 * is initialised, and enters statisticsMap_ through addComponent(), which then loads its stored
 * counters. The map is shared between threads under filingLock_ and owns nothing. Increments run
 * under that lock, while file work runs outside it on pinned components. Removal takes a component
 * out of the map before the base class lets go of it.
 */
#include "statistics/StatisticsManager.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "components/TreeLock.h"
#include "configuration/Configuration.h"
#include "platform/Strings.h"
#include "statistics/DCStatistics.h"

namespace Application {

namespace {

constexpr std::string_view kAddStatistics = "ADD STATISTICS";
constexpr std::string_view kRemoveStatistics = "REMOVE STATISTICS";
constexpr const char* kAdministratorOnly =
    "ERROR: this command can only be issued by administrator";
constexpr const char* kBlanks = " \t\r\n";

// Set once at start-up, before any worker runs; read when statistics are made.
StatisticsManager::StatisticsCreator& statisticsCreator() {
  static StatisticsManager::StatisticsCreator creator;
  return creator;
}

// The name after the command words and one separator, upper-cased and stripped; a
// command with nothing after its words throws std::out_of_range.
std::string statisticsName(const std::string& line, std::string_view words) {
  if (line.size() <= words.size()) {
    throw std::out_of_range(std::string(words) + ": no statistics name given");
  }
  // Skips the words and one separator: for "ADD STATISTICS WEEKLY" the words take 14 characters,
  // so the name starts at index 15. With only the separator there, the result is an empty name,
  // which createComponent() refuses.
  const std::string rest = line.substr(words.size() + 1);
  const std::size_t first = rest.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return rest.substr(first, rest.find_last_not_of(kBlanks) - first + 1);
}

// The filed statistics, each pinned so that a removal waits until it is let go.
struct PinnedStatistics {
  ComponentRef pin;
  DCStatistics* statistics;
};

}  // namespace

// Until a creator is installed, createComponent() answers null and ADD STATISTICS replies that
// nothing was added.
void StatisticsManager::setStatisticsCreator(StatisticsCreator creator) {
  statisticsCreator() = std::move(creator);
}

StatisticsManager::StatisticsManager(const KeyLocation& location, DCObject* owner)
    : PurgerTask(location, owner, kName, false) {}

StatisticsManager::~StatisticsManager() = default;

StatisticsManager& StatisticsManager::initialize() {
  PurgerTask::initialize();
  createSubComponents(statisticsLocation());
  return *this;
}

std::string StatisticsManager::type() const { return "StatisticsManager"; }

bool StatisticsManager::isType(const std::string& name) const {
  return name == "StatisticsManager" || PurgerTask::isType(name);
}

bool StatisticsManager::canCreateSubcomponents() const { return true; }

bool StatisticsManager::canRename() const { return true; }

// The place of the statistics settings, with the application left empty for callers to fill with a
// component's name. Profile "MAIN" gives kProfile alone; a profile "NORTH" gives "NORTH/" followed
// by kProfile.
KeyLocation StatisticsManager::statisticsLocation() const {
  KeyLocation location = keyLocation();
  location.setApplication("");
  location.setProfile(location.profile() == "MAIN" ? std::string(kProfile)
                                                   : location.profile() + "/" + kProfile);
  return location;
}

// The new component has this manager as its owner argument but is neither initialised nor filed
// yet; that is up to the caller.
DCComponent* StatisticsManager::createComponent(const std::string& name) {
  const StatisticsCreator& creator = statisticsCreator();
  if (!creator || name.empty()) return nullptr;
  KeyLocation location = statisticsLocation();
  location.setApplication(name);
  return creator(location, this, name.c_str());
}

// Answers null for a name the configuration has no application for, so that no component is made
// without stored settings.
DCConfigurableComponent* StatisticsManager::createDefaultComponent(const std::string& name) {
  KeyLocation location = statisticsLocation();
  location.setApplication(name);
  if (!Configuration::config().hasApplication(location)) return nullptr;
  return dynamic_cast<DCConfigurableComponent*>(createComponent(name));
}

// Components other than statistics are only passed to the base class. The period type must be
// settled before this call, as it is the map key; a later component of the same type takes over
// the slot.
StatisticsManager& StatisticsManager::addComponent(DCComponent* component, bool flag) {
  PurgerTask::addComponent(component, flag);
  auto* statistics = dynamic_cast<DCStatistics*>(component);
  if (statistics == nullptr) return *this;
  {
    std::lock_guard<std::mutex> filing(filingLock_);
    statisticsMap_[static_cast<std::int32_t>(statistics->statisticsType())] = statistics;
  }
  // Called after filingLock_ is released, so increments do not wait for the disk. Those that
  // arrive before the load ends are kept, because load() adds the stored counters to the ones
  // already counted.
  statistics->load();
  return *this;
}

void StatisticsManager::unfile(const std::string& name) {
  std::lock_guard<std::mutex> filing(filingLock_);
  for (auto it = statisticsMap_.begin(); it != statisticsMap_.end();) {
    // erase() already returns the following entry, so the iterator is advanced only when nothing
    // was erased.
    it = it->second->name() == name ? statisticsMap_.erase(it) : std::next(it);
  }
}

StatisticsManager& StatisticsManager::removeComponent(const std::string& name) {
  // The map goes first: once the base class has removed the component, a pointer left here could
  // be followed by an increment or a save.
  unfile(name);
  PurgerTask::removeComponent(name);
  return *this;
}

StatisticsManager& StatisticsManager::removeComponentPermanently(const std::string& name) {
  // unfile() compares names exactly, hence the upper-cased form; the base class gets the name as
  // it was passed.
  unfile(Tessam::toUpper(name));
  PurgerTask::removeComponentPermanently(name);
  return *this;
}

void StatisticsManager::prepareToLoseSubcomponents() {
  // Done before filingLock_ is taken, since a time slice takes that lock itself while pinning.
  detachFromThread();
  std::lock_guard<std::mutex> filing(filingLock_);
  statisticsMap_.clear();  // nothing is fed or saved any more
}

// Returns a copy, so the caller can walk it without the lock; its pointers are not pinned and hold
// only while the components are not removed.
std::map<std::int32_t, DCStatistics*> StatisticsManager::statisticsMap() const {
  std::lock_guard<std::mutex> filing(filingLock_);
  return statisticsMap_;
}

DCStatistics& StatisticsManager::statistics(std::int32_t type) const {
  std::lock_guard<std::mutex> filing(filingLock_);
  const auto it = statisticsMap_.find(type);
  if (it == statisticsMap_.end()) {
    throw std::runtime_error("StatisticsManager::statistics(): statistics of type " +
                             std::to_string(type) + " does not exists.");
  }
  // The lock ends with the return, so the caller must make sure the component is not removed while
  // it uses the reference.
  return *it->second;
}

StatisticsManager& StatisticsManager::increaseStatistics(std::uint32_t group,
                                                         std::uint32_t category,
                                                         std::uint32_t subcategory,
                                                         std::int32_t delta) {
  // Held for the whole loop: unfile() needs the same lock, so no component can be removed halfway
  // through. This is affordable because increase() touches memory only. With an hourly and a daily
  // component filed, a delta of 2 raises both by 2.
  std::lock_guard<std::mutex> filing(filingLock_);
  for (const auto& [type, statistics] : statisticsMap_) {
    statistics->increase(group, category, subcategory, delta);
  }
  return *this;
}

namespace {

// Pins every filed component while filingLock_ keeps them in the map, then gives up both locks, so
// slow file work blocks neither increments nor the tree. The tree lock is taken before
// filingLock_; taking them in the opposite order elsewhere could deadlock. The map comes by
// reference and is first read under the lock.
template <typename Map>
std::vector<PinnedStatistics> pinAll(const Map& map, std::mutex& filingLock) {
  std::vector<PinnedStatistics> pinned;
  TreeLock::Shared tree;
  std::lock_guard<std::mutex> filing(filingLock);
  pinned.reserve(map.size());
  for (const auto& [type, statistics] : map) {
    pinned.push_back({ComponentRef(statistics), statistics});
  }
  return pinned;
}

}  // namespace

// One component's failure does not keep the others from being saved. If the second and third of
// three fail, all three are tried and the second's exception is thrown at the end. The returned
// vector lives until the loop is over, and the pins with it.
StatisticsManager& StatisticsManager::saveStatistics() {
  std::exception_ptr failure;
  for (const PinnedStatistics& each : pinAll(statisticsMap_, filingLock_)) {
    try {
      each.statistics->saveAndRollOver();
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return *this;
}

// Adds up the files deleted by each component; unlike in saveStatistics(), an exception ends the
// loop at once.
std::uint32_t StatisticsManager::purgeStatistics() {
  std::uint32_t purged = 0;
  for (const PinnedStatistics& each : pinAll(statisticsMap_, filingLock_)) {
    purged += each.statistics->purgeFiles();
  }
  return purged;
}

StatisticsManager& StatisticsManager::scheduledTimeSlice() {
  const std::uint32_t purged = purgeStatistics();
  logSysError(50, "Files purged : %u", purged);
  return *this;
}

std::string StatisticsManager::addStatisticsReply(const std::string& name) {
  const std::string notAdded = "Statistics NOT added " + name;
  // A second component of one name would replace the first in the tree but not in the
  // filing, which would then point at a component nobody owns.
  if (isNameTaken(name)) return notAdded;
  // The pointer owns the component until it is filed, so an early return or an exception from
  // initialize() destroys it. Initialising comes before filing because it sets the period type
  // that addComponent() files under.
  std::unique_ptr<DCComponent> created(createComponent(name));
  if (!created) return notAdded;
  created->initialize();  // an exception becomes the reply; nothing is registered
  // The name is tested again here, as another thread may have taken it since the first check.
  if (!fileIfNameFree(created)) return notAdded;
  return "Statistics added " + name;
}

// The level listed with each command is the one processInput() tests itself; the two must stay in
// step.
std::vector<DCComponent::CommandEntry> StatisticsManager::commandEntries() const {
  return withOwnCommands(
      PurgerTask::commandEntries(),
      {
          {std::string(kAddStatistics), kAdministratorLevel, "ADD STATISTICS <name>",
           "ADD STATISTICS WEEKLY",
           "creates and registers statistics of that name (DEFAULT gives their settings)"},
          {std::string(kRemoveStatistics), kAdministratorLevel, "REMOVE STATISTICS <name>",
           "REMOVE STATISTICS WEEKLY", "removes statistics; their stored settings stay"},
      });
}

std::string StatisticsManager::processInput(const std::string& command,
                                            std::uint32_t accessLevel,
                                            const std::string& userName) {
  if (isNotLastComponent(command)) {
    return PurgerTask::processInput(command, accessLevel, userName);
  }
  // Commands are matched without regard to case, and the name is upper-cased along with them: "add
  // statistics weekly" creates "WEEKLY". Whatever is not handled here reaches the base class in
  // its original case.
  const std::string line = Tessam::toUpper(command);
  const bool adding = Tessam::startsWith(line, kAddStatistics);
  const bool removing = !adding && Tessam::startsWith(line, kRemoveStatistics);
  if (!adding && !removing) return PurgerTask::processInput(command, accessLevel, userName);
  // Tested before the name is parsed, so a caller below the level gets this reply even when the
  // name is left out.
  if (accessLevel < kAdministratorLevel) return kAdministratorOnly;
  if (adding) return addStatisticsReply(statisticsName(line, kAddStatistics));
  const std::string name = statisticsName(line, kRemoveStatistics);
  removeComponent(name);
  return "Statistics removed " + name;
}

}  // namespace Application
