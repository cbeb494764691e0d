#ifndef SOURCE_STATISTICS_STATISTICSMANAGER_H
#define SOURCE_STATISTICS_STATISTICSMANAGER_H

// The parent of every statistics component ("STATISTICS" below its error manager). It
// builds one DCStatistics per application of its statistics profile ("STATISTICS" for a
// manager in "MAIN", "<profile>/STATISTICS" otherwise), except "DEFAULT", which becomes
// the default component that the others take their defaults from. Each is filed by its
// type (hourly, daily, ...; at most one per type, a later one replacing the earlier in
// the filing) and resumes its stored counters when it is filed. The manager hands every
// increment to all filed statistics, saves them after every time slice of the error
// manager (starting their next periods when the current ones have ended) and, as a
// scheduled task, deletes their expired files. Administrators add and remove statistics
// with "ADD STATISTICS <name>" and "REMOVE STATISTICS <name>".
//
// The statistics components come from the creator that the application installs for the
// process (its factory's createStatistics); without one none is made.
//
// Threads: increaseStatistics() from any thread (the tasks that count); saving on the
// error manager's worker; the purge on the manager's own worker; commands on the console
// and telnet threads. The filing lock (a leaf) guards the filing by type; counting takes
// it and each statistics' own counters lock below it. Saving pins the filed statistics
// under the shared tree lock and the filing lock, lets both go and writes the files
// outside them (each statistics writes under its own file lock), so counting never waits
// for a disk and a removal waits until the save has let go of its statistics.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "logging/ErrorManager.h"
#include "purging/PurgerTask.h"

namespace Application {

class DCStatistics;

class StatisticsManager : public PurgerTask, public StatisticsSaver {
 public:
  static constexpr const char* kName = "STATISTICS";
  static constexpr const char* kProfile = "STATISTICS";

  // Makes a statistics component at the location with the owner and name; neither
  // initialised nor registered. Null when it cannot.
  using StatisticsCreator = std::function<DCStatistics*(const KeyLocation& location,
                                                        DCObject* owner, const char* name)>;
  // For the whole process; set once by the application before any manager initialises.
  static void setStatisticsCreator(StatisticsCreator creator);

  // owner: not owned (the error manager). Not auto-deleted.
  StatisticsManager(const KeyLocation& location, DCObject* owner);
  ~StatisticsManager() override;

  // The scheduled task's initialisation (with the default component), then one
  // statistics per application of the statistics profile.
  StatisticsManager& initialize() override;
  std::string type() const override;  // "StatisticsManager"
  bool isType(const std::string& name) const override;
  bool canCreateSubcomponents() const override;  // true
  bool canRename() const override;                // true
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;

  // A statistics at statisticsLocation() with the application set to the name, from the
  // creator; uninitialised. Null without a creator or for an empty name.
  DCComponent* createComponent(const std::string& name) override;
  // The base registration, then the filing by type, then the statistics' load().
  StatisticsManager& addComponent(DCComponent* component, bool flag) override;
  // Takes every statistics of that name out of the filing, then the base removal.
  StatisticsManager& removeComponent(const std::string& name) override;
  StatisticsManager& removeComponentPermanently(const std::string& name) override;
  // When the statistics profile has an application of that name: createComponent(name).
  DCConfigurableComponent* createDefaultComponent(const std::string& name) override;

  // Leaves its worker before its statistics are destroyed (the purge reaches them).
  void prepareToLoseSubcomponents() override;

  // The statistics filed under the type; std::runtime_error
  // "StatisticsManager::statistics(): statistics of type %d does not exists." otherwise.
  DCStatistics& statistics(std::int32_t type) const;
  // Adds delta to (category, subcategory) of the group in every filed statistics.
  StatisticsManager& increaseStatistics(std::uint32_t group, std::uint32_t category,
                                        std::uint32_t subcategory, std::int32_t delta);
  // Writes every changed statistics and starts the next period of those whose period
  // has ended. Every filed statistics is handled; the first failure is then thrown.
  StatisticsManager& saveStatistics();
  void saveAfterTimeSlice() override { saveStatistics(); }

 protected:
  // Deletes the expired files of every filed statistics; logs "Files purged : %u".
  StatisticsManager& scheduledTimeSlice() override;
  // A copy of the filing, taken under the filing lock.
  std::map<std::int32_t, DCStatistics*> statisticsMap() const;
  // The manager's location with an empty application and the statistics profile.
  KeyLocation statisticsLocation() const;
  std::uint32_t purgeStatistics();

 private:
  void unfile(const std::string& name);
  std::string addStatisticsReply(const std::string& name);

  mutable std::mutex filingLock_;
  std::map<std::int32_t, DCStatistics*> statisticsMap_;  // not owned: subcomponents
};

}  // namespace Application

#endif  // SOURCE_STATISTICS_STATISTICSMANAGER_H
