/*
 * Keeps counters by group, category and subcategory for the current period and stores them in a
 * file named after the period's end. Counting calls change groups_ and raise changed_;
 * saveAndRollOver() writes changed counters and, once the end has passed, clears them and moves to
 * the next period. load() resumes a stored period. Settings are copied under parameterLock()
 * first, then fileLock_ is taken, then countersLock_. Methods ending in Locked expect their lock
 * to be held: fileLock_ for listFilesLocked(), countersLock_ for the others.
 */
#include "statistics/DCStatistics.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "platform/ByteBuffer.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "platform/Thread.h"
#include "statistics/StatisticsFile.h"

namespace Application {

namespace {

using Tessam::startsWith;
using Tessam::TimeStamp;

// Command words, tried in this order.
constexpr std::string_view kGetCommand = "GET";
constexpr std::string_view kResetTimeCommand = "RESET TIME";
constexpr std::string_view kNumberOfGroupsCommand = "NUMBER OF GROUPS";

// The "TYPE" values, in the order they are offered.
constexpr const char* kTypeValues[] = {"PER WEEK", "PER MONTH", "PER YEAR",
                                       "DAILY",    "HOURLY",    "TOTAL"};

constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t kSecondsPerHour = 3600;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::uint64_t kMillisecondsPerWeek = 7ull * TimeStamp::kMillisecondsPerDay;
constexpr std::size_t kTimeDigits = 12;
// What follows the twelve digits in the name of a period that ends at a second pass.
constexpr const char* kSecondPassMark = "-2";

// Three attempts mean at most two pauses, so a file that cannot be written costs 0.2 s of sleep
// besides the attempts.
constexpr int kSaveAttempts = 3;
constexpr std::uint64_t kSaveRetryPauseMicroseconds = 100000;

// The real instant at which a period ending at the reading ends: its first pass, or its
// second when so marked; a reading the clock skips ends the period at the jump.
std::int64_t instantOf(const TimeStamp& reading, bool secondPass) {
  const Tessam::LocalInstants instants = Tessam::instantsOf(reading);
  if (instants.count == 0) return instants.first + 1;  // first: the last moment before the jump
  if (instants.count == 2 && secondPass) return instants.second;
  return instants.first;
}

// Goes from the instant to its local reading and back; only a reading that occurs twice has a
// second instant. With a clock set back from 03:00 to 02:00, the second 02:30 gives true and the
// first false.
bool isSecondPass(std::int64_t realMilliseconds) {
  const Tessam::LocalInstants instants =
      Tessam::instantsOf(Tessam::localReadingOf(realMilliseconds));
  return instants.count == 2 && instants.second == realMilliseconds;
}

// Names have minute resolution: the seconds of the end are dropped. A second-pass end at 02:00
// gives eight date digits, 0200, -2 and the extension; without the mark both passes would share
// one file.
std::string periodFileName(const TimeStamp& end, bool secondPass, const std::string& extension) {
  return end.format("%Y%m%d%H%M") + (secondPass ? kSecondPassMark : "") + extension;
}

// Period ends in the order of their names: time, then the second pass after the first.
bool isLater(const TimeStamp& time, bool secondPass, const TimeStamp& than, bool thanSecond) {
  if (time != than) return time > than;
  // Equal ends are not later than each other, which lets isValidLocked() accept the limit itself.
  return secondPass && !thanSecond;
}

// A number the way the C library's atoi reads one (clamped where atoi is undefined).
std::uint32_t commandNumber(const std::string& word) {
  // Clamping keeps the narrowing to int in range. A negative value then wraps to a large unsigned
  // one: -1 becomes 4294967295.
  const long value = std::clamp<long>(Tessam::toInt(word), INT_MIN, INT_MAX);
  return static_cast<std::uint32_t>(static_cast<int>(value));
}

// Writes the bytes durably as the file: kSaveAttempts attempts, 0.1 s apart.
// The last failure is thrown as a std::runtime_error with its text.
void writeWithRetries(const std::string& name, const std::string& bytes) {
  for (int attempt = 1;; ++attempt) {
    try {
      StatisticsFile(name).write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      return;
    } catch (const std::exception& error) {
      // Tested before the pause, so no sleep follows the last attempt.
      if (attempt == kSaveAttempts) throw std::runtime_error(error.what());
    }
    Tessam::Thread::sleepMicroseconds(kSaveRetryPauseMicroseconds);
  }
}

// Reads the stored form from the buffer's position to its end into the groups (each
// group read replaces the entries of its id). False when the data ended inside a group.
bool readStoredForm(Tessam::ByteBuffer& buffer,
                    std::map<std::uint32_t, DCStatisticsGroup>& groups) {
  // The form has no header and no count of groups, so the end of the buffer is the only end mark.
  // Empty data is whole and returns true.
  while (!buffer.atEnd()) {
    std::uint32_t id = 0;
    // A piece of a word, or a group id with nothing after it: the end of the data, cut
    // off. Nothing of it is taken for a group.
    if (buffer.remaining() < 8 || !DCStatisticsGroup::readWord(buffer, id)) {
      std::uint8_t rest[8];
      buffer.read(rest, sizeof rest);
      return false;
    }
    // operator[] makes the entry before its data is read, so a group that is cut off stays in the
    // map with whatever readFrom() left in it.
    if (!groups[id].readFrom(buffer)) return false;
  }
  return true;
}

}  // namespace

// The first end is today at 00:00, a starting point that has already passed: load() moves it to a
// stored period or one period on.
DCStatistics::DCStatistics(const KeyLocation& location, DCObject* owner, const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kOperatorLevel),
      resetTime_(Tessam::Clock::now().day(), 0) {}

DCStatistics::~DCStatistics() = default;

DCStatistics& DCStatistics::initialize() {
  DCConfigurableComponent::initialize();
  addParameter(std::make_unique<DCParameter>(
      kPathName, Path, &path_, mutableKeyLocation(),
      "Path of the statistics directory (does not include file name and extension)",
      defaultParameterValue(kPathName), DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kExtensionName, String, &extension_, mutableKeyLocation(),
      "Statistics file extension (must be unique for each type of statistics)",
      defaultParameterValue(kExtensionName), DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kPurgeAgeName, Unsigned, &purgeAge_, mutableKeyLocation(),
      "Number of days to keep statistics",
      defaultParameterValue(kPurgeAgeName), DCParameter::kInstallerChangeable));
  auto types = std::make_unique<DCPredefinedParameter>(
      kTypeName, String, &typeName_, mutableKeyLocation(), "Statistics type",
      defaultParameterValue(kTypeName), DCParameter::kInstallerChangeable);
  // The values must go in before the std::move below, which leaves types null.
  for (const char* value : kTypeValues) types->addValue(value);
  addParameter(std::move(types));
  addParameter(std::make_unique<DCParameter>(
      kDisplayFormatName, String, &displayFormat_, mutableKeyLocation(),
      "Format to display statistics interval date and time",
      defaultParameterValue(kDisplayFormatName), DCParameter::kInstallerChangeable));
  return *this;
}

std::string DCStatistics::type() const { return "DCStatistics"; }

bool DCStatistics::isType(const std::string& name) const {
  return name == "DCStatistics" || DCConfigurableComponent::isType(name);
}

// Carries a changed setting into the working state: the type text becomes statisticsType_ and
// perhaps an interval, and a missing directory is created. An unknown type throws out of setType()
// before the base class is told.
DCStatistics& DCStatistics::parameterModified(DCParameter& parameter) {
  const std::string& name = parameter.name();
  if (name == kTypeName) {
    std::string text;
    {
      // The text is copied so that parameterLock() is free again before setType() takes
      // countersLock_.
      std::lock_guard<std::mutex> guard(parameterLock());
      text = typeName_;
    }
    setType(text);
  } else if (name == kPathName) {
    const std::string directory = directoryValue();
    if (!directory.empty() && !Tessam::directoryExists(directory)) {
      Tessam::createDirectory(directory, true);
    }
  }
  DCConfigurableComponent::parameterModified(parameter);
  return *this;
}

// ---------------------------------------------------------------------------------
// Commands

std::vector<DCComponent::CommandEntry> DCStatistics::commandEntries() const {
  // GET hides the base's GET TABLES, GET RECORD FIELDS and GET RECORDS: the statistics
  // have no display tables.
  return withOwnCommands(
      DCConfigurableComponent::commandEntries(),
      {
          {std::string(kGetCommand), kOperatorLevel, "GET <group> <category> <subcategory>",
           "GET 1 2 0", "the count of a group, category and subcategory (a missing number is 0)"},
          {std::string(kResetTimeCommand), kOperatorLevel, "RESET TIME", "RESET TIME",
           "when the current period ends"},
          {std::string(kNumberOfGroupsCommand), kOperatorLevel, "NUMBER OF GROUPS",
           "NUMBER OF GROUPS", "the number of groups, empty ones included"},
      });
}

std::string DCStatistics::processInput(const std::string& command, std::uint32_t accessLevel,
                                       const std::string& userName) {
  // Asked first, since a command that isNotLastComponent() claims goes to the base class even if
  // it begins with GET. The upper-case copy below serves matching only; the base gets the command
  // as typed.
  if (isNotLastComponent(command)) {
    return DCConfigurableComponent::processInput(command, accessLevel, userName);
  }
  const std::string line = Tessam::toUpper(command);
  if (startsWith(line, kGetCommand)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    // The numbers follow the word and one separator.
    const std::string numbers = line.size() > 4 ? Tessam::strip(line.substr(4)) : std::string();
    // "GET 1 2 0" leaves "1 2 0" and calls get(1, 2, 0); a bare "GET" leaves an empty string and
    // calls get(0, 0, 0).
    const std::uint32_t count = get(commandNumber(Tessam::word(numbers, 1)),
                                    commandNumber(Tessam::word(numbers, 2)),
                                    commandNumber(Tessam::word(numbers, 3)));
    return Tessam::format("Statistics %d", static_cast<int>(count));
  }
  if (startsWith(line, kResetTimeCommand)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    return "Reset time " + resetTime().format("%Y %B %d %H:%M:%S");
  }
  if (startsWith(line, kNumberOfGroupsCommand)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    return Tessam::format("Number of groups %d", static_cast<int>(groupCount()));
  }
  return DCConfigurableComponent::processInput(command, accessLevel, userName);
}

// ---------------------------------------------------------------------------------
// Counters

DCStatisticsGroup& DCStatistics::group(std::uint32_t id) {
  std::lock_guard<std::mutex> guard(countersLock_);
  // Makes the group if it is missing. The reference survives the insertion of other groups, as
  // std::map keeps its elements in place, but not reset() or a roll-over, which clear the map.
  return groups_[id];
}

bool DCStatistics::hasGroup(std::uint32_t id) const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return groups_.count(id) != 0;
}

// Counts map entries: a group that was only asked for through get() or group() is included, though
// storedFormLocked() leaves it out while it is empty.
std::uint32_t DCStatistics::groupCount() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return static_cast<std::uint32_t>(groups_.size());
}

DCStatistics& DCStatistics::increase(std::uint32_t group, std::uint32_t category,
                                     std::uint32_t subcategory, std::int32_t delta) {
  // The counter and changed_ change under one lock, so a save either takes this count or leaves
  // the flag up for the next save.
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_[group].increase(category, subcategory, delta);
  changed_ = true;
  return *this;
}

DCStatistics& DCStatistics::set(std::uint32_t group, std::uint32_t category,
                                std::uint32_t subcategory, std::int32_t value) {
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_[group].set(category, subcategory, value);
  changed_ = true;
  return *this;
}

// Reading a missing group creates it, so the method cannot be const and groupCount() can grow.
// changed_ stays as it was, because an empty group adds nothing to the stored form.
std::uint32_t DCStatistics::get(std::uint32_t group, std::uint32_t category,
                                std::uint32_t subcategory) {
  std::lock_guard<std::mutex> guard(countersLock_);
  return groups_[group].get(category, subcategory);
}

// Lowers changed_ as well, so saveAndRollOver() writes nothing for the emptied counters until one
// changes again. The two narrower resets raise the flag instead.
DCStatistics& DCStatistics::reset() {
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_.clear();
  changed_ = false;
  return *this;
}

DCStatistics& DCStatistics::reset(std::uint32_t group, std::uint32_t category,
                                  std::uint32_t subcategory) {
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_[group].reset(category, subcategory);
  changed_ = true;
  return *this;
}

DCStatistics& DCStatistics::reset(std::uint32_t group) {
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_[group].reset();
  changed_ = true;
  return *this;
}

DCStatistics& DCStatistics::add(const DCStatistics& other) {
  std::map<std::uint32_t, DCStatisticsGroup> copied;
  {
    // The other object's lock is released before this one's is taken. Holding both could deadlock
    // when two objects add each other, and adding an object to itself would lock one std::mutex
    // twice.
    std::lock_guard<std::mutex> guard(other.countersLock_);
    copied = other.groups_;
  }
  std::lock_guard<std::mutex> guard(countersLock_);
  for (const auto& [id, group] : copied) {
    // Empty groups are passed over so that they do not appear here and raise groupCount().
    if (group.count() != 0) groups_[id].add(group);
  }
  changed_ = true;
  return *this;
}

bool DCStatistics::isChanged() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return changed_;
}

// ---------------------------------------------------------------------------------
// Settings

std::string DCStatistics::path() const { return directoryValue(); }

DCStatistics& DCStatistics::setPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(parameterLock());
  path_ = path;
  return *this;
}

std::string DCStatistics::extension() const { return extensionValue(); }

DCStatistics& DCStatistics::setExtension(const std::string& extension) {
  std::lock_guard<std::mutex> guard(parameterLock());
  extension_ = extension;
  return *this;
}

DCStatistics& DCStatistics::setPurgeAge(std::uint32_t seconds) {
  purgeAge_.store(seconds, std::memory_order_relaxed);
  return *this;
}

std::uint32_t DCStatistics::statisticsType() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return statisticsType_;
}

// Leaves resetInterval_ alone, unlike the text form: choosing kHourly here gives periods of
// whatever length is set at the time.
DCStatistics& DCStatistics::setType(std::uint32_t type) {
  std::lock_guard<std::mutex> guard(countersLock_);
  statisticsType_ = type;
  return *this;
}

DCStatistics& DCStatistics::setType(const std::string& text) {
  struct Part {
    const char* text;
    std::uint32_t type;
    std::uint32_t interval;  // 0: the interval stays
  };
  // Searched for in this order; the first found decides.
  static constexpr Part kParts[] = {
      {"WEEK", kWeekly, 0},
      {"MONTH", kMonthly, 0},
      {"YEAR", kYearly, 0},
      {"DAI", kDaily, kSecondsPerDay},
      {"DAY", kDaily, kSecondsPerDay},
      {"HOUR", kHourly, kSecondsPerHour},
      {"TOTAL", kTotal, 0},
  };
  // The match is by substring and case. DAILY needs the DAI entry because it does not contain DAY;
  // a text such as WEEKDAY gives weekly, since WEEK is tried before DAY.
  for (const Part& part : kParts) {
    if (text.find(part.text) == std::string::npos) continue;
    std::lock_guard<std::mutex> guard(countersLock_);
    statisticsType_ = part.type;
    // Weekly, monthly, yearly and total ends come from the calendar, so their parts carry 0 and an
    // earlier interval survives the change.
    if (part.interval != 0) resetInterval_ = part.interval;
    return *this;
  }
  // Reached only when nothing matched, so type and interval are still the old ones.
  throw std::runtime_error(kUnknownTypeText);
}

std::string DCStatistics::directoryValue() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return path_;
}

std::string DCStatistics::extensionValue() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return extension_;
}

// ---------------------------------------------------------------------------------
// Periods

Tessam::TimeStamp DCStatistics::resetTime() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return resetTime_;
}

bool DCStatistics::resetsAtSecondPass() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return resetAtSecondPass_;
}

DCStatistics& DCStatistics::setResetTime(const Tessam::TimeStamp& time, bool secondPass) {
  std::lock_guard<std::mutex> guard(countersLock_);
  // Time and pass are one value and change under one lock: a pass left over from the old end would
  // misplace a new one whose reading occurs twice.
  resetTime_ = time;
  resetAtSecondPass_ = secondPass;
  return *this;
}

std::uint32_t DCStatistics::resetInterval() const {
  std::lock_guard<std::mutex> guard(countersLock_);
  return resetInterval_;
}

DCStatistics& DCStatistics::setResetInterval(const Tessam::TimeStamp& time) {
  // Only the time of day counts: 00:30:00 is 1800000 ms and gives 1800 s. Less than one second
  // divides to 0 and becomes a whole day, so this setter never stores a zero interval.
  const std::uint32_t seconds = time.milliseconds() / 1000;
  std::lock_guard<std::mutex> guard(countersLock_);
  resetInterval_ = seconds == 0 ? kSecondsPerDay : seconds;
  return *this;
}

// Returns the end after the given one and leaves the stored end alone. Daily and weekly ends keep
// their time of day; monthly, yearly and total ones fall on midnight. Daily to yearly types step
// one period from the given end, not from now, so a caller three days behind on daily periods
// needs three steps.
DCStatistics::PeriodEnd DCStatistics::nextEndLocked(const PeriodEnd& end) {
  const TimeStamp& t = end.time;
  int year = 0, month = 0, day = 0;
  switch (statisticsType_) {
    case kHourly: {
      // In real time, so that the repeated hour of autumn is a period of its own and the
      // skipped hour of spring none.
      const std::int64_t now = clock_.realInstant(Tessam::Clock::now());
      const std::int64_t from = instantOf(t, end.secondPass);
      const std::int64_t step = static_cast<std::int64_t>(resetInterval_) * kMillisecondsPerSecond;
      // An end not yet past is returned as it is, and a zero step would divide by zero below. With
      // an end at 10:00, a step of 3600000 ms and now 12:30, the 9000000 ms between round up to 3
      // steps, giving 13:00; at exactly 12:00 it is 2 steps, giving 12:00.
      if (from >= now || step == 0) return end;
      // The first step not earlier than now, at once however long the clock ran ahead.
      const std::int64_t next = from + (now - from + step - 1) / step * step;
      // The pass is worked out anew from the instant, as a step may enter or leave a repeated
      // hour.
      return {Tessam::localReadingOf(next), isSecondPass(next)};
    }
    case kDaily:
      return {TimeStamp(t.day() + 1, t.milliseconds()), false};
    case kWeekly: {
      const std::uint32_t weekday = t.day() % 7 + 1;  // Monday 1 ... Sunday 7
      // Weeks end on Saturday: Monday adds 5 days, Friday 1, Sunday 6. Saturday adds 7, since
      // adding 0 would return the same end again and the period would never advance.
      const std::uint32_t days = weekday <= 5 ? 6 - weekday : weekday == 6 ? 7 : 6;
      return {TimeStamp(t.day() + days, t.milliseconds()), false};
    }
    case kMonthly:
      TimeStamp::calendarDate(t.day(), year, month, day);
      // In December this passes month 13, which dayNumber() has to carry into January of the next
      // year.
      return {TimeStamp(TimeStamp::dayNumber(year, month + 1, 1), 0), false};
    case kYearly:
      TimeStamp::calendarDate(t.day(), year, month, day);
      return {TimeStamp(TimeStamp::dayNumber(year + 1, 1, 1), 0), false};
    case kTotal:
      // Does not depend on the given end, so stepping again leaves the end where it is.
      return {TimeStamp(TimeStamp::dayNumber(2100, 1, 1), 0), false};
    default:
      return end;
  }
}

bool DCStatistics::shouldResetLocked() {
  // Both sides are real instants, so the two passes of a repeated hour are told apart. The
  // comparison is strict: at the very instant of its end a period still runs, which suits an
  // hourly step that lands exactly on now.
  return clock_.realInstant(Tessam::Clock::now()) > instantOf(resetTime_, resetAtSecondPass_);
}

// Accepts ends up to and including the one that follows the current end. With daily periods and a
// current end on day 100, day 101 is valid and day 102 is not, which keeps load() from resuming a
// file dated far ahead.
bool DCStatistics::isValidLocked(const PeriodEnd& end) {
  const PeriodEnd limit = nextEndLocked({resetTime_, resetAtSecondPass_});
  return !isLater(end.time, end.secondPass, limit.time, limit.secondPass);
}

Tessam::TimeStamp DCStatistics::nextResetTime(const Tessam::TimeStamp& time) {
  std::lock_guard<std::mutex> guard(countersLock_);
  // The time is taken as a first pass, and the pass of the result is dropped.
  return nextEndLocked({time, false}).time;
}

DCStatistics& DCStatistics::increaseResetTime() {
  std::lock_guard<std::mutex> guard(countersLock_);
  const PeriodEnd next = nextEndLocked({resetTime_, resetAtSecondPass_});
  resetTime_ = next.time;
  resetAtSecondPass_ = next.secondPass;
  return *this;
}

bool DCStatistics::shouldReset() {
  std::lock_guard<std::mutex> guard(countersLock_);
  return shouldResetLocked();
}

bool DCStatistics::isValidTime(const Tessam::TimeStamp& time) {
  std::lock_guard<std::mutex> guard(countersLock_);
  return isValidLocked({time, false});
}

// Works back from an end in local clock time. A daily period goes back one day even if
// setResetInterval() set another length; resetInterval_ counts only in the default branch, which
// serves hourly periods.
Tessam::TimeStamp DCStatistics::intervalStartTime(const Tessam::TimeStamp& time) const {
  std::lock_guard<std::mutex> guard(countersLock_);
  switch (statisticsType_) {
    case kDaily:
      return time.minusMilliseconds(TimeStamp::kMillisecondsPerDay);
    case kWeekly:
      return time.minusMilliseconds(kMillisecondsPerWeek);
    case kMonthly:
      return time.monthAgo();
    case kYearly:
      return time.yearsAgo(1);
    case kTotal:
      return TimeStamp(0, 0);
    default:
      // Widened before multiplying: 5000000 s are 5000000000 ms, more than 32 bits hold.
      return time.minusMilliseconds(static_cast<std::uint64_t>(resetInterval_) * 1000);
  }
}

// ---------------------------------------------------------------------------------
// Files

Tessam::TimeStamp DCStatistics::timestampOf(const std::string& name) {
  // Only the length is checked here; listFilesLocked() tests the digits before calling. The name
  // must come without its directory, since the offsets count from its start.
  if (name.size() < kTimeDigits) throw std::logic_error(kInvalidFileNameText);
  const auto field = [&name](std::size_t from, std::size_t length) {
    return static_cast<int>(Tessam::toUnsigned(std::string_view(name).substr(from, length), 10));
  };
  // The digits 1345 give 13 * 60 + 45 = 825 minutes, or 49500000 ms into the day.
  const std::uint32_t minutes = static_cast<std::uint32_t>(field(8, 2) * 60 + field(10, 2));
  return TimeStamp(TimeStamp::dayNumber(field(0, 4), field(4, 2), field(6, 2)), minutes * 60000);
}

std::string DCStatistics::fileName(const Tessam::TimeStamp& time) const {
  return fileName(time, false);
}

std::string DCStatistics::fileName(const Tessam::TimeStamp& time, bool secondPass) const {
  return periodFileName(time, secondPass, extensionValue());
}

std::string DCStatistics::fileIn(const std::string& directory, const std::string& extension,
                                 const PeriodEnd& end) {
  return Tessam::joinPath(directory, periodFileName(end.time, end.secondPass, extension));
}

// Each group that is not empty is written as its id followed by its contents, in ascending order
// of id because the map is sorted. If all groups are empty the result is an empty string.
std::string DCStatistics::storedFormLocked() const {
  Tessam::ByteBuffer buffer;
  for (const auto& [id, group] : groups_) {
    if (group.count() == 0) continue;  // an empty group is not written
    DCStatisticsGroup::appendWord(buffer, id);
    group.toBuffer(buffer);
  }
  return buffer.toString();
}

const DCStatistics& DCStatistics::toBuffer(Tessam::ByteBuffer& buffer) const {
  std::lock_guard<std::mutex> guard(countersLock_);
  buffer.append(storedFormLocked());
  return *this;
}

DCStatistics& DCStatistics::setData(Tessam::ByteBuffer& buffer) {
  std::lock_guard<std::mutex> guard(countersLock_);
  // Replaces the entries of the ids found in the buffer, where load() adds to them, and does not
  // raise changed_.
  readStoredForm(buffer, groups_);
  return *this;
}

DCStatistics& DCStatistics::setData(std::uint32_t groupId, Tessam::ByteBuffer& buffer) {
  std::lock_guard<std::mutex> guard(countersLock_);
  groups_[groupId].setData(buffer);
  return *this;
}

DCStatistics& DCStatistics::save() { return writeCounters(std::string()); }

DCStatistics& DCStatistics::save(const Tessam::TimeStamp& time) {
  return save(fileIn(directoryValue(), extensionValue(), {time, false}));
}

DCStatistics& DCStatistics::save(const std::string& name) { return writeCounters(name); }

// An empty name stands for the current period's file. The bytes are taken under countersLock_ but
// written with only fileLock_ held, so counting goes on during a slow write and its retries.
DCStatistics& DCStatistics::writeCounters(const std::string& name) {
  const std::string directory = directoryValue();
  const std::string extension = extensionValue();
  std::lock_guard<std::mutex> files(fileLock_);
  std::string target = name;
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(countersLock_);
    // Without groups nothing is written, so a file already stored under the name keeps its
    // contents.
    if (groups_.empty()) return *this;
    // Named together with the counters taken: a roll-over cannot come in between and
    // have this period's counters written as the ended one's.
    if (target.empty()) target = fileIn(directory, extension, {resetTime_, resetAtSecondPass_});
    bytes = storedFormLocked();
    // Lowered when the bytes are taken, not after the write: a count that arrives meanwhile raises
    // it again and is left for the next save.
    changed_ = false;
  }
  try {
    writeWithRetries(target, bytes);
  } catch (...) {
    std::lock_guard<std::mutex> guard(countersLock_);
    changed_ = true;
    throw;
  }
  return *this;
}

DCStatistics& DCStatistics::saveAndRollOver() {
  const std::string directory = directoryValue();
  const std::string extension = extensionValue();
  std::lock_guard<std::mutex> files(fileLock_);
  std::string currentName;
  std::string currentBytes;  // the current period's counters, when they are to be written
  {
    std::lock_guard<std::mutex> guard(countersLock_);
    // Kept before the end moves on, since the counters' file is named after the period they belong
    // to.
    const PeriodEnd end{resetTime_, resetAtSecondPass_};
    std::string bytes;
    // Unchanged counters are not written again, neither for a running period nor for one that has
    // ended.
    const bool taken = changed_ && !groups_.empty();
    if (taken) bytes = storedFormLocked();
    if (shouldResetLocked()) {
      // The ended period's counters leave the groups in the same step as they are taken:
      // an increment lands either in them or in the next period.
      if (taken) pending_.emplace_back(fileIn(directory, extension, end), std::move(bytes));
      groups_.clear();
      changed_ = false;
      const PeriodEnd next = nextEndLocked(end);
      resetTime_ = next.time;
      resetAtSecondPass_ = next.secondPass;
    } else if (taken) {
      currentName = fileIn(directory, extension, end);
      currentBytes = std::move(bytes);
      changed_ = false;
    }
  }

  std::string failure;
  // Ended periods first, oldest first: each stays pending until it is on the disk.
  while (!pending_.empty()) {
    try {
      writeWithRetries(pending_.front().first, pending_.front().second);
    } catch (const std::exception& error) {
      // The loop stops at the first failure, so later periods wait behind this one and the next
      // call begins with it again.
      failure = error.what();
      break;
    }
    pending_.erase(pending_.begin());
  }
  if (!currentName.empty()) {
    // After a failure the disk is unlikely to take this one either: it waits for the next
    // call, which writes the counters as they are then.
    if (failure.empty()) {
      try {
        writeWithRetries(currentName, currentBytes);
      } catch (const std::exception& error) {
        failure = error.what();
      }
    }
    // Either failure leaves the current counters unwritten, so changed_, lowered above, goes up
    // again. Ended periods need no flag: pending_ holds their bytes.
    if (!failure.empty()) {
      std::lock_guard<std::mutex> guard(countersLock_);
      changed_ = true;
    }
  }
  // Thrown last, when pending_ and changed_ already describe what is still to be written, so the
  // caller can simply call again.
  if (!failure.empty()) throw std::runtime_error(failure);
  return *this;
}

std::vector<DCStatistics::StoredFile> DCStatistics::listFilesLocked(
    const std::string& directory, const std::string& extension, std::vector<std::string>& strays) {
  std::vector<StoredFile> found;
  Tessam::DirectoryCursor cursor(directory, "*" + extension,
                                 Tessam::DirectoryCursor::Kind::Files);
  for (bool valid = cursor.first(); valid; valid = cursor.next()) {
    const std::string& name = cursor.name();
    const bool digits = name.size() >= kTimeDigits &&
                        Tessam::isAllDigits(std::string_view(name).substr(0, kTimeDigits));
    if (!digits) {
      // The second member of insert()'s result is true only for a new name, so a stray is not
      // reported again at each listing. Strays are handed back so that callers log them after
      // releasing fileLock_.
      if (reportedStrays_.insert(cursor.fullName()).second) strays.push_back(cursor.fullName());
      continue;
    }
    // Exactly the name of a second pass; anything else after the digits is ignored.
    const bool secondPass = name.substr(kTimeDigits) == kSecondPassMark + extension;
    found.push_back({cursor.fullName(), {timestampOf(name), secondPass}});
  }
  return found;
}

void DCStatistics::reportStrays(const std::vector<std::string>& strays) {
  for (const std::string& stray : strays) {
    logError(kFileErrorLevel, "file " + stray +
                                  " skipped: its name does not begin with the twelve digits of "
                                  "a period's end");
  }
}

DCStatistics& DCStatistics::load() {
  const std::string directory = directoryValue();
  const std::string extension = extensionValue();
  std::vector<std::string> strays;
  std::string chosen;
  {
    std::lock_guard<std::mutex> files(fileLock_);
    const std::vector<StoredFile> stored = listFilesLocked(directory, extension, strays);
    std::lock_guard<std::mutex> guard(countersLock_);
    // Finds the latest end that is still valid, whatever order the directory gives. With daily
    // periods, a current end on day 100 and files for days 98, 101 and 105, it picks 101. The
    // stored end must not move during the loop, because isValidLocked() measures from it.
    const StoredFile* best = nullptr;
    for (const StoredFile& file : stored) {
      const bool later = best == nullptr || isLater(file.end.time, file.end.secondPass,
                                                    best->end.time, best->end.secondPass);
      if (later && isValidLocked(file.end)) best = &file;
    }
    if (best == nullptr) {
      // With nothing to resume, a new period begins: for daily periods, an end of today at 00:00
      // becomes tomorrow at 00:00.
      const PeriodEnd next = nextEndLocked({resetTime_, resetAtSecondPass_});
      resetTime_ = next.time;
      resetAtSecondPass_ = next.secondPass;
    } else {
      resetTime_ = best->end.time;
      resetAtSecondPass_ = best->end.secondPass;
      // Only the name is kept here, because load(chosen, true) takes countersLock_ itself and must
      // run after this block.
      chosen = fileIn(directory, extension, best->end);
    }
  }
  reportStrays(strays);
  if (!chosen.empty()) load(chosen, true);
  return *this;
}

DCStatistics& DCStatistics::load(const Tessam::TimeStamp& time) {
  return load(fileIn(directoryValue(), extensionValue(), {time, false}), true);
}

DCStatistics& DCStatistics::load(const std::string& name, bool) {
  StatisticsFile file(name);
  // A failed read is logged and not thrown, and the counters stay as they were.
  try {
    file.read();
  } catch (const std::exception& error) {
    logError(kFileErrorLevel, "cannot read statistics file " + name + ": " + error.what());
    return *this;
  }
  if (file.readSize() == 0) return *this;
  Tessam::ByteBuffer buffer(file.data(), file.readSize());
  // A map of its own is needed because readStoredForm() replaces entries. Since the result is then
  // added, loading one file twice counts its contents twice.
  std::map<std::uint32_t, DCStatisticsGroup> read;
  const bool whole = readStoredForm(buffer, read);
  {
    std::lock_guard<std::mutex> guard(countersLock_);
    // Added, not put in place: counting may have begun since the manager filed this
    // statistics, and those counts belong to the period resumed here.
    for (const auto& [id, group] : read) groups_[id].add(group);
  }
  if (!whole) {
    logError(kFileErrorLevel, Tessam::format("statistics file %s is cut short or damaged "
                                             "(%u bytes): only its whole entries were loaded",
                                             name.c_str(), file.readSize()));
  }
  return *this;
}

std::uint32_t DCStatistics::purgeFiles() {
  const std::uint32_t age = purgeAge();
  // An age of 0 turns purging off.
  if (age == 0) return 0;
  const std::string directory = directoryValue();
  const std::string extension = extensionValue();
  std::vector<std::string> strays;
  std::vector<std::string> failed;
  std::uint32_t deleted = 0;
  {
    std::lock_guard<std::mutex> files(fileLock_);
    const TimeStamp now = Tessam::Clock::now();
    for (const StoredFile& file : listFilesLocked(directory, extension, strays)) {
      // Ends at or after now are kept. The age is compared in seconds: with 3600, an end 3599999
      // ms ago stays and one 3600000 ms ago goes. The cast keeps the product from overflowing 32
      // bits.
      if (!(file.end.time < now) ||
          now.millisecondsSince(file.end.time) < static_cast<std::int64_t>(age) * 1000) {
        continue;
      }
      try {
        Tessam::deleteFile(file.fullName);
        ++deleted;
      } catch (const std::exception& error) {
        // One file that cannot be deleted does not stop the rest; the messages are logged once
        // fileLock_ is free.
        failed.push_back(file.fullName + ": " + error.what());
      }
    }
  }
  reportStrays(strays);
  for (const std::string& failure : failed) {
    logError(kPurgeErrorLevel, "cannot purge statistics file " + failure);
  }
  return deleted;
}

// Gives one line for each valid stored period except the current one: end day, second of that day,
// start day, second of that day. A daily period that ended at midnight on day 1000 reads "1000 0
// 999 0".
std::string DCStatistics::getAvailableStatistics() {
  const std::string directory = directoryValue();
  const std::string extension = extensionValue();
  std::vector<std::string> strays;
  std::vector<StoredFile> stored;
  {
    std::lock_guard<std::mutex> files(fileLock_);
    stored = listFilesLocked(directory, extension, strays);
  }
  reportStrays(strays);
  std::string text;
  for (const StoredFile& file : stored) {
    bool listed = false;
    {
      // Held for this test only, because intervalStartTime() below takes countersLock_ itself. A
      // roll-over between two files can therefore change which period counts as current.
      std::lock_guard<std::mutex> guard(countersLock_);
      const bool current =
          file.end.time == resetTime_ && file.end.secondPass == resetAtSecondPass_;
      listed = !current && isValidLocked(file.end);
    }
    if (!listed) continue;
    const TimeStamp start = intervalStartTime(file.end.time);
    text += Tessam::format("%u %u %u %u\r\n", file.end.time.day(),
                           file.end.time.milliseconds() / 1000, start.day(),
                           start.milliseconds() / 1000);
  }
  return text;
}

}  // namespace Application
