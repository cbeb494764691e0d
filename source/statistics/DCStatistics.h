#ifndef SOURCE_STATISTICS_DCSTATISTICS_H
#define SOURCE_STATISTICS_DCSTATISTICS_H

// Statistics counters for one kind of period (an hour, a day, a week, a month, a year,
// or one period up to 1 January 2100), kept in numbered groups (DCStatisticsGroup) and
// written to a file per period in the directory "PATH": the file is named after the
// moment the period ends (its reset time), "%Y%m%d%H%M" followed directly by
// "EXTENSION", and holds the groups in ascending id as 32-bit little-endian words:
// group id, entry count, then key and count of each entry. Empty groups are not
// written. The statistics manager creates these components from its profile, feeds them
// increments, saves and rolls them over (saveAndRollOver) and purges old files.
//
// Parameters, each runtime-changeable by an installer, with the values of the manager's
// DEFAULT statistics as defaults: "PATH" (created when missing), "EXTENSION" (appended
// as it is, no dot added), "PURGE AGE" (seconds, whatever its description says; 0 keeps
// every file), "TYPE" (the period) and "DISPLAY FORMAT" (kept, read by nothing).
//
// Commands, each for operators (level 10): "GET group category subcategory" (missing
// words are 0; creates the group), "RESET TIME", "NUMBER OF GROUPS".
//
// Summer time. resetTime is a local reading; when the clock goes back over it in autumn
// the reading happens twice, and a flag says whether the period ends at the second pass.
// Whether a period has ended is decided on real instants (the clock's readings followed
// through the repeated hour), so outside clock changes it is the plain comparison of
// readings. Hourly periods step in real time: in a zone that repeats 02:00-03:00 the
// hourly ends are 02:00, 02:00 again (second pass) and 03:00, three periods; the file of
// a second pass carries "-2" after the twelve digits ("202610250200-2.HR"). When the
// clock skips forward over a period's end, the period ends at the jump. Other periods
// are local calendar arithmetic. A component created during the repeated hour takes
// the reading of that moment as its first pass.
//
// Threads. Counters are raised by any thread, saved and rolled over on the error
// manager's worker, read by commands on console and telnet threads; so:
// - countersLock_, a leaf, guards the groups, changed, the reset time and its pass
//   flag, the reset interval, the type and the clock follower. Every public operation
//   takes it; nothing is called and no other lock is taken while it is held.
// - fileLock_ serialises this component's file work (writes, the pending periods, the
//   purge, the load). It is taken before countersLock_, never under it; the durable
//   writes (with their fsyncs) run under fileLock_ alone, so counting never waits for
//   the disk.
// - The parameter texts are read under parameterLock() (copied), never together with
//   either lock above.
// group(id) hands out a reference that outlives the lock: for the owning thread and
// tests only; the commands and the manager use the locked operations.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/DCConfigurableComponent.h"
#include "platform/TimeStamp.h"
#include "statistics/DCStatisticsGroup.h"

namespace Tessam {
class ByteBuffer;
}  // namespace Tessam

namespace Application {

class DCStatistics : public DCConfigurableComponent {
 public:
  // Type codes, and the "TYPE" value of each.
  static constexpr std::uint32_t kHourly = 0;   // "HOURLY": resetInterval (3600 s) steps
  static constexpr std::uint32_t kDaily = 1;    // "DAILY": ends at 00:00
  static constexpr std::uint32_t kWeekly = 2;   // "PER WEEK": ends on Saturday 00:00
  static constexpr std::uint32_t kMonthly = 3;  // "PER MONTH": ends on the 1st, 00:00
  static constexpr std::uint32_t kYearly = 4;   // "PER YEAR": ends on 1 January, 00:00
  static constexpr std::uint32_t kTotal = 5;    // "TOTAL": ends on 1 January 2100

  static constexpr const char* kPathName = "PATH";
  static constexpr const char* kExtensionName = "EXTENSION";
  static constexpr const char* kPurgeAgeName = "PURGE AGE";
  static constexpr const char* kTypeName = "TYPE";
  static constexpr const char* kDisplayFormatName = "DISPLAY FORMAT";

  static constexpr const char* kUnknownTypeText =
      "DCStatistics::setType () : Unknown statistics type specified";
  static constexpr const char* kInvalidFileNameText =
      "DCStatistics::timestampOf (): Invalid statistics file name";
  // The code of the log lines about files skipped or read in part.
  static constexpr std::uint32_t kFileErrorLevel = 20;
  // A file that cannot be purged.
  static constexpr std::uint32_t kPurgeErrorLevel = 40;

  // owner: not owned (the statistics manager, whose DEFAULT statistics gives the
  // defaults). resetTime starts at today 00:00, changed true, no groups.
  DCStatistics(const KeyLocation& location, DCObject* owner, const std::string& name);
  ~DCStatistics() override;  // unsaved counters are dropped

  // The base initialisation, then the five parameters in the order above.
  DCStatistics& initialize() override;
  std::string type() const override;  // "DCStatistics"
  bool isType(const std::string& name) const override;
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  // "TYPE": setType(text); "PATH": creates the directory with its parents when missing.
  DCStatistics& parameterModified(DCParameter& parameter) override;

  // Counters. Each operation is atomic under countersLock_.
  // The group, created empty when absent. The reference escapes the lock: see above.
  DCStatisticsGroup& group(std::uint32_t id);
  bool hasGroup(std::uint32_t id) const;
  // Groups, empty ones included.
  std::uint32_t groupCount() const;
  // The group's operation (the group created when absent), and changed = true, also for
  // a delta of 0.
  DCStatistics& increase(std::uint32_t group, std::uint32_t category, std::uint32_t subcategory,
                         std::int32_t delta);
  DCStatistics& set(std::uint32_t group, std::uint32_t category, std::uint32_t subcategory,
                    std::int32_t value);
  // The count's 32 bits, 0 without an entry. Creates the group when absent.
  std::uint32_t get(std::uint32_t group, std::uint32_t category, std::uint32_t subcategory);
  // Drops every group and clears changed (the end of a period).
  DCStatistics& reset();
  // Adds every group of the other that has entries into the group of the same id here
  // (the other's counters are copied first, so no two statistics are locked together);
  // changed = true.
  DCStatistics& add(const DCStatistics& other);
  bool isChanged() const;

  // Settings. The setters change only the field, not the parameter.
  std::string path() const;
  DCStatistics& setPath(const std::string& path);
  std::string extension() const;
  DCStatistics& setExtension(const std::string& extension);
  std::uint32_t purgeAge() const { return purgeAge_.load(std::memory_order_relaxed); }
  DCStatistics& setPurgeAge(std::uint32_t seconds);
  std::uint32_t statisticsType() const;
  DCStatistics& setType(std::uint32_t type);
  // By the first of "WEEK", "MONTH", "YEAR", "DAI"/"DAY" (interval 86400 s), "HOUR"
  // (interval 3600 s), "TOTAL" found in the text; throws std::runtime_error
  // kUnknownTypeText when there is none.
  DCStatistics& setType(const std::string& text);

  // Periods.
  Tessam::TimeStamp resetTime() const;
  // Whether the current period ends at the second pass of resetTime's reading.
  bool resetsAtSecondPass() const;
  DCStatistics& setResetTime(const Tessam::TimeStamp& time, bool secondPass = false);
  std::uint32_t resetInterval() const;  // seconds
  // resetInterval = the time's milliseconds of day in whole seconds; 0 gives 86400.
  DCStatistics& setResetInterval(const Tessam::TimeStamp& time);
  // The end of the period that follows the one ending at the time (taken as a first
  // pass). Hourly: the first of time, time + one interval, ... (stepped in real time)
  // that is not earlier than now.
  Tessam::TimeStamp nextResetTime(const Tessam::TimeStamp& time);
  // resetTime moves to the end of the next period.
  DCStatistics& increaseResetTime();
  // Whether now is later than the end of the current period.
  bool shouldReset();
  // Whether the time is not later than the end of the period after the current one.
  bool isValidTime(const Tessam::TimeStamp& time);
  // The start of the period that ends at the time.
  Tessam::TimeStamp intervalStartTime(const Tessam::TimeStamp& time) const;

  // Files.
  // The end time of a file's period from its name: the first twelve characters as year,
  // month, day, hour and minute; the rest is ignored. Throws std::logic_error
  // kInvalidFileNameText for a name shorter than twelve characters.
  static Tessam::TimeStamp timestampOf(const std::string& name);
  // Appends the stored form of the counters.
  const DCStatistics& toBuffer(Tessam::ByteBuffer& buffer) const;
  // Reads the stored form from the buffer's position to its end; each group read
  // replaces the entries of the group of its id.
  DCStatistics& setData(Tessam::ByteBuffer& buffer);
  // One group's part (entry count and entries) into the group of that id.
  DCStatistics& setData(std::uint32_t groupId, Tessam::ByteBuffer& buffer);
  // Writes the counters to the file of the current period, unless there are no groups.
  // Three attempts 0.1 s apart; after the third failure changed is set again and a
  // std::runtime_error with the failure's text is thrown.
  DCStatistics& save();
  // The manager's save after each of its slices, in one step under countersLock_: when
  // the period has ended, the counters (when changed) are taken and dropped and the
  // reset time moves on; otherwise the counters are taken when changed. Then, outside
  // that lock, the files are written: first the ended periods whose writes failed
  // before (kept in memory until written, oldest first), then the one taken now. A
  // failed write of an ended period keeps it for the next call; one of the current
  // period sets changed again; either way the std::runtime_error of save() is thrown
  // once the rest of the step is done.
  DCStatistics& saveAndRollOver();
  // Called once the manager has filed the statistics: resumes the latest file of the
  // directory whose period does not lie after the period following the current one
  // (its counters are added to those already counted, and resetTime becomes its end),
  // or, without one, moves resetTime to the end of the current period. A file whose
  // name does not begin with twelve digits is skipped and logged (once per name); a
  // directory that cannot be listed throws.
  DCStatistics& load();
  // Adds the counters of the file (full name; its "_" companion when the name cannot be
  // read). A file that cannot be read, or holds less than its counts promise, is logged
  // naming it and gives what it holds whole (nothing for an unreadable one). The flag
  // changes nothing.
  DCStatistics& load(const std::string& name, bool flag);
  // With "PURGE AGE" above 0: deletes the files whose end time lies at least that many
  // seconds in the past; returns how many were deleted. Names as for load(); a file
  // that cannot be deleted is logged (kPurgeErrorLevel) and left.
  std::uint32_t purgeFiles();
  // One line per file other than the current period's whose period is valid: its end
  // day number, its second of day, and the same of its period's start, separated by
  // blanks; lines end in "\r\n".
  std::string getAvailableStatistics();

 protected:
  DCStatistics& reset(std::uint32_t group, std::uint32_t category, std::uint32_t subcategory);
  DCStatistics& reset(std::uint32_t group);
  // The file name of a period's end, without directory.
  std::string fileName(const Tessam::TimeStamp& time) const;
  std::string fileName(const Tessam::TimeStamp& time, bool secondPass) const;
  // save(name) and load(name, true) of the file (full name) of the period ending then.
  DCStatistics& save(const Tessam::TimeStamp& time);
  DCStatistics& load(const Tessam::TimeStamp& time);
  // Writes the counters to the file (full name); see save().
  DCStatistics& save(const std::string& name);

 private:
  // The end of a period: a local reading and whether it is its second pass.
  struct PeriodEnd {
    Tessam::TimeStamp time;
    bool secondPass = false;
  };
  // A file of the directory that carries a period end in its name.
  struct StoredFile {
    std::string fullName;
    PeriodEnd end;
  };

  // save() (name empty: the current period's file) and save(name).
  DCStatistics& writeCounters(const std::string& name);

  // Each with countersLock_ held.
  PeriodEnd nextEndLocked(const PeriodEnd& end);
  bool shouldResetLocked();
  bool isValidLocked(const PeriodEnd& end);
  std::string storedFormLocked() const;

  // Copies of the parameter texts, under parameterLock().
  std::string directoryValue() const;
  std::string extensionValue() const;
  // The full name of a period's file in the directory.
  static std::string fileIn(const std::string& directory, const std::string& extension,
                            const PeriodEnd& end);
  // The period files of the directory in name order. Names that carry no period end are
  // left out; those not reported yet are added to strays. fileLock_ held. Throws
  // std::system_error when the directory cannot be listed.
  std::vector<StoredFile> listFilesLocked(const std::string& directory,
                                          const std::string& extension,
                                          std::vector<std::string>& strays);
  // Logs each skipped name; no lock held.
  void reportStrays(const std::vector<std::string>& strays);

  mutable std::mutex fileLock_;  // see the header comment; before countersLock_
  // Under fileLock_: ended periods whose writes failed (full name, stored form), oldest
  // first; names already reported as no statistics files.
  std::vector<std::pair<std::string, std::string>> pending_;
  std::set<std::string> reportedStrays_;

  mutable std::mutex countersLock_;  // a leaf: see the header comment
  std::map<std::uint32_t, DCStatisticsGroup> groups_;
  Tessam::TimeStamp resetTime_;
  bool resetAtSecondPass_ = false;
  std::uint32_t resetInterval_ = 86400;
  bool changed_ = true;
  std::uint32_t statisticsType_ = kHourly;
  Tessam::RealTimeFollower clock_;  // the readings this component has taken

  // Parameter targets.
  std::string path_;           // under parameterLock()
  std::string extension_;      // under parameterLock()
  std::string typeName_;       // under parameterLock()
  std::string displayFormat_;  // under parameterLock()
  std::atomic<std::uint32_t> purgeAge_{0};
};

}  // namespace Application

#endif  // SOURCE_STATISTICS_DCSTATISTICS_H
