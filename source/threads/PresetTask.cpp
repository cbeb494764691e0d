#include "threads/PresetTask.h"

#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "platform/Strings.h"

namespace Application {

namespace {

struct DayChoice {
  const char* value;
  std::uint32_t code;
};

constexpr DayChoice kDays[] = {
    {"EVERY DAY", 1}, {"WEEKDAYS ONLY", 2}, {"WEEKENDS ONLY", 3}, {"MONDAY", 4},
    {"TUESDAY", 5},   {"WEDNESDAY", 6},     {"THURSDAY", 7},      {"FRIDAY", 8},
    {"SATURDAY", 9},  {"SUNDAY", 10},
};

struct FrequencyChoice {
  const char* value;
  std::uint32_t hours;
  std::uint32_t offeredBelow;  // offered when finestFrequency is below this
};

constexpr std::uint32_t kAlwaysOffered = 0xFFFFFFFF;

constexpr FrequencyChoice kFrequencies[] = {
    {"ALWAYS", 0, 1},          {"EVERY HOUR", 1, 2},      {"EVERY 2 HOURS", 2, 3},
    {"EVERY 3 HOURS", 3, 4},   {"EVERY 4 HOURS", 4, 5},   {"EVERY 6 HOURS", 6, 7},
    {"EVERY 8 HOURS", 8, 9},   {"EVERY 12 HOURS", 12, 13}, {"ONCE PER DAY", 24, kAlwaysOffered},
};

constexpr std::uint32_t kMillisecondsPerHour = 3600000;
constexpr std::uint32_t kMillisecondsPerMinute = 60000;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Whether the stripped text is a number below the limit.
bool isNumberBelow(std::string_view text, unsigned long limit) {
  const std::string stripped = Tessam::strip(text);
  return Tessam::isAllDigits(stripped) && Tessam::toUnsigned(stripped) < limit;
}

// Weekday of the day number: 1 Monday ... 7 Sunday.
bool dayMatches(std::uint32_t code, std::uint32_t weekday) {
  switch (code) {
    case 1:
      return true;
    case 2:
      return weekday <= 5;
    case 3:
      return weekday >= 6;
    default:
      return code >= 4 && code <= 10 && weekday + 3 == code;
  }
}

// Real time. The platform clock answers local wall-clock readings, which repeat when the
// clock is set back at the end of summer time and skip an hour when it is set forward.
// The schedule compares real instants instead: milliseconds since 1970-01-01 00:00 UTC,
// found through the time zone.

std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The reading in milliseconds since 1970-01-01 00:00 as if local time were UTC.
std::int64_t wallMilliseconds(const Tessam::TimeStamp& t) {
  return (static_cast<std::int64_t>(t.day()) - Tessam::TimeStamp::kUnixEpochDay) *
             Tessam::TimeStamp::kMillisecondsPerDay +
         t.milliseconds();
}

// The zone's offset at a real second: wall-clock minus real time, in milliseconds.
std::int64_t offsetAt(std::int64_t realSecond) {
  const Tessam::TimeStamp local =
      Tessam::TimeStamp::fromTimeT(static_cast<std::time_t>(realSecond));
  return wallMilliseconds(local) - realSecond * kMillisecondsPerSecond;
}

// The real instants at which the local clock shows a reading (wall milliseconds): one;
// two when the clock is set back over it (first and second pass of the repeated hour);
// none when it is set forward over it, and then `first` is the last millisecond before
// the jump, so that a reading in the skipped hour passes just before the first reading
// after it.
struct Instants {
  int count = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

Instants instantsOf(std::int64_t wall) {
  const std::int64_t wallSecond = floorDivide(wall, kMillisecondsPerSecond);
  // The offsets a day before and a day after: whatever change lies near the reading lies
  // between them (zones change their offset a few times a year at most).
  const std::int64_t before = offsetAt(wallSecond - kSecondsPerDay);
  const std::int64_t after = offsetAt(wallSecond + kSecondsPerDay);
  Instants found;
  for (const std::int64_t offset : {before, after}) {
    if (found.count == 1 && offset == before) break;  // one offset all along
    const std::int64_t real = wall - offset;
    if (offsetAt(floorDivide(real, kMillisecondsPerSecond)) != offset) continue;
    if (found.count == 0) {
      found.first = real;
    } else if (real < found.first) {
      found.second = found.first;
      found.first = real;
    } else {
      found.second = real;
    }
    ++found.count;
  }
  if (found.count > 0 || after <= before) {
    if (found.count == 0) found.first = wall - before;  // no sense in the zone's data
    return found;
  }
  // Skipped: the clock jumped from before to after somewhere between these two seconds.
  std::int64_t low = floorDivide(wall - after, kMillisecondsPerSecond);  // still before
  std::int64_t high = floorDivide(wall - before, kMillisecondsPerSecond);  // already after
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (offsetAt(middle) == before ? low : high) = middle;
  }
  found.first = high * kMillisecondsPerSecond - 1;
  return found;
}

}  // namespace

PresetTask::PresetTask(const KeyLocation& location, DCObject* owner, const std::string& name,
                       bool autoDelete, std::uint32_t properties, std::uint32_t finestFrequency)
    : DCTask(location, owner, name, autoDelete, properties, kOperatorLevel),
      lastProcessed_(Tessam::Clock::now()),
      finestFrequency_(finestFrequency) {
  // Constructed during a repeated hour, the first pass is assumed.
  lastProcessedReal_ = instantsOf(wallMilliseconds(lastProcessed_)).first;
  lastSeenReal_ = lastProcessedReal_;
}

PresetTask& PresetTask::initialize() {
  DCTask::initialize();
  addParameter(std::make_unique<DCParameter>(
      kActionTimeName, String, &actionTime_, mutableKeyLocation(),
      "Time of day when action should be performed", "00:00", DCParameter::kOperatorChangeable));

  auto days = std::make_unique<DCPredefinedParameter>(
      kActionDayName, String, &actionDayOfWeek_, mutableKeyLocation(),
      "day(s) of week when action should be performed", static_cast<const char*>(nullptr),
      DCParameter::kOperatorChangeable);
  for (const DayChoice& day : kDays) days->addValue(day.value);
  addParameter(std::move(days));

  auto frequencies = std::make_unique<DCPredefinedParameter>(
      kActionFrequencyName, String, &actionFrequency_, mutableKeyLocation(),
      "how often the action should be perfomed during the day", static_cast<const char*>(nullptr),
      DCParameter::kOperatorChangeable);
  for (const FrequencyChoice& frequency : kFrequencies) {
    if (finestFrequency_ < frequency.offeredBelow) frequencies->addValue(frequency.value);
  }
  addParameter(std::move(frequencies));
  return *this;
}

std::string PresetTask::verifyParameter(const DCParameter& parameter, const std::string& value) {
  const std::string reason = DCTask::verifyParameter(parameter, value);
  if (!reason.empty() || parameter.name() != kActionTimeName) return reason;
  if (!Tessam::wildcardMatch("??:??", value)) return kBadTimeFormat;
  if (!isNumberBelow(std::string_view(value).substr(0, 2), 24)) return kBadHour;
  if (!isNumberBelow(std::string_view(value).substr(3, 2), 60)) return kBadMinute;
  return {};
}

PresetTask& PresetTask::parameterModified(DCParameter& parameter) {
  const std::string& name = parameter.name();
  if (name == kActionDayName) {
    for (const DayChoice& day : kDays) {
      if (parameter.value() == day.value) dayCode_.store(day.code, std::memory_order_relaxed);
    }
  } else if (name == kActionTimeName) {
    std::string text;
    {
      std::lock_guard<std::mutex> guard(parameterLock());
      text = actionTime_;
    }
    const std::size_t colon = text.find(':');
    const std::string hourText = text.substr(0, colon);
    const std::string minuteText = colon == std::string::npos ? "" : text.substr(colon + 1);
    hour_.store(static_cast<std::uint32_t>(Tessam::toUnsigned(Tessam::strip(hourText))),
                std::memory_order_relaxed);
    minute_.store(static_cast<std::uint32_t>(Tessam::toUnsigned(Tessam::strip(minuteText))),
                  std::memory_order_relaxed);
  } else if (name == kActionFrequencyName) {
    for (const FrequencyChoice& frequency : kFrequencies) {
      if (parameter.value() == frequency.value) {
        frequencyHours_.store(frequency.hours, std::memory_order_relaxed);
      }
    }
  }
  DCTask::parameterModified(parameter);
  return *this;
}

std::int64_t PresetTask::realInstantOfNow(const Tessam::TimeStamp& now) {
  const Instants instants = instantsOf(wallMilliseconds(now));
  std::int64_t real = instants.first;
  // A reading of the repeated hour: the pass that goes on from the last slice. When both
  // lie before it the clock was set back, and the second is the nearer.
  if (instants.count == 2 && instants.first < lastSeenReal_) real = instants.second;
  lastSeenReal_ = real;
  return real;
}

PresetTask& PresetTask::timeSlice() {
  const Tessam::TimeStamp now = Tessam::Clock::now();
  const std::int64_t nowReal = realInstantOfNow(now);
  if (nowReal < lastProcessedReal_) {
    // the clock went back: see the header
    lastProcessed_ = now;
    lastProcessedReal_ = nowReal;
  }
  const std::uint32_t weekday = now.day() % 7 + 1;
  if (!dayMatches(dayCode(), weekday)) return *this;

  const std::uint32_t frequency = frequencyHours();
  if (frequency == 0) {
    scheduledTimeSlice();
    return *this;
  }
  // The moment of the current block of hours: as far after the block's start as the
  // action hour lies after a multiple of the frequency.
  const std::uint32_t hourNow = now.milliseconds() / kMillisecondsPerHour;
  const std::uint32_t blockHour = hourNow / frequency * frequency;
  const std::uint32_t slotHour = blockHour + hour() % frequency;
  const std::int64_t blockStart =
      wallMilliseconds(Tessam::TimeStamp(now.day(), blockHour * kMillisecondsPerHour));
  const std::int64_t moment = wallMilliseconds(Tessam::TimeStamp(
      now.day(), slotHour * kMillisecondsPerHour + minute() * kMillisecondsPerMinute));

  const Instants momentInstants = instantsOf(moment);
  std::int64_t momentReal = momentInstants.first;
  if (momentInstants.count == 2) {
    // The moment lies in the repeated hour: it runs once, in the first pass, unless its
    // whole block repeats (an hour-long block inside the repeated hour) and this is the
    // second pass through it: a new block, with a moment of its own.
    const Instants start = instantsOf(blockStart);
    const Instants end =
        instantsOf(blockStart + std::int64_t{frequency} * kMillisecondsPerHour - 1);
    const bool blockRepeats = start.count == 2 && end.count == 2 && end.first < start.second;
    if (blockRepeats && nowReal >= start.second) momentReal = momentInstants.second;
  }
  if (nowReal > momentReal && momentReal > lastProcessedReal_) {
    // before the run: a failed run is not repeated for this moment
    lastProcessed_ = now;
    lastProcessedReal_ = nowReal;
    scheduledTimeSlice();
  }
  return *this;
}

}  // namespace Application
