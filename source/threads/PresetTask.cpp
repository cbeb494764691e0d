#include "threads/PresetTask.h"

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

}  // namespace

PresetTask::PresetTask(const KeyLocation& location, DCObject* owner, const std::string& name,
                       bool autoDelete, std::uint32_t properties, std::uint32_t finestFrequency)
    : DCTask(location, owner, name, autoDelete, properties, kOperatorLevel),
      lastProcessed_(Tessam::Clock::now()),
      // Constructed during a repeated hour, the first pass is assumed.
      lastProcessedReal_(Tessam::instantsOf(lastProcessed_).first),
      clock_(lastProcessedReal_),
      finestFrequency_(finestFrequency) {}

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

PresetTask& PresetTask::timeSlice() {
  const Tessam::TimeStamp now = Tessam::Clock::now();
  // A reading of the repeated hour is the pass that goes on from the last slice.
  const std::int64_t nowReal = clock_.realInstant(now);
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
  // Hours past the end of the day carry into the next one.
  const Tessam::TimeStamp blockStart(now.day(), blockHour * kMillisecondsPerHour);
  const Tessam::TimeStamp blockLast(now.day(), (blockHour + frequency) * kMillisecondsPerHour - 1);
  const Tessam::TimeStamp moment(
      now.day(), slotHour * kMillisecondsPerHour + minute() * kMillisecondsPerMinute);

  const Tessam::LocalInstants momentInstants = Tessam::instantsOf(moment);
  std::int64_t momentReal = momentInstants.first;
  if (momentInstants.count == 2) {
    // The moment lies in the repeated hour: it runs once, in the first pass, unless its
    // whole block repeats (an hour-long block inside the repeated hour) and this is the
    // second pass through it: a new block, with a moment of its own.
    const Tessam::LocalInstants start = Tessam::instantsOf(blockStart);
    const Tessam::LocalInstants end = Tessam::instantsOf(blockLast);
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
