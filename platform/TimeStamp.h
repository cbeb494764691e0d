#ifndef PLATFORM_TIMESTAMP_H
#define PLATFORM_TIMESTAMP_H

// A moment in local time: the Julian day number and the milliseconds since that day's
// local midnight. Day number mod 7 is 0 on a Monday; 2440588 is 1 January 1970.
// Comparison is day first, then milliseconds. Values are plain data: safe to copy
// between threads.

#include <compare>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

namespace Tessam {

class TimeStamp {
 public:
  static constexpr std::uint32_t kUnixEpochDay = 2440588;
  static constexpr std::uint32_t kMillisecondsPerDay = 86400000;

  // The current time of the platform clock (see Clock below).
  TimeStamp();
  // Milliseconds of a day or more carry into the day.
  TimeStamp(std::uint32_t day, std::uint32_t milliseconds);
  // Local date and time of day; out-of-range fields are normalised.
  static TimeStamp fromLocal(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0);
  // From and to seconds since the Unix epoch, through the local time zone.
  static TimeStamp fromTimeT(std::time_t seconds, std::uint32_t milliseconds = 0);
  std::time_t toTimeT() const;

  std::uint32_t day() const { return day_; }
  std::uint32_t milliseconds() const { return milliseconds_; }
  // 0 Monday ... 6 Sunday.
  std::uint32_t dayOfWeek() const { return day_ % 7; }

  // Calendar conversions (proleptic Gregorian calendar).
  static std::uint32_t dayNumber(int year, int month, int day);
  static void calendarDate(std::uint32_t dayNumber, int& year, int& month, int& day);

  // strftime-style: %Y %m %d %H %M %S %B (full month name), %% and any other
  // strftime conversion the C library knows.
  std::string format(const char* fmt) const;

  // The span between two moments as a TimeStamp whose day is 2440588 plus the whole
  // days between and whose milliseconds are the rest (|this - other|).
  TimeStamp difference(const TimeStamp& other) const;
  TimeStamp minusMilliseconds(std::uint64_t milliseconds) const;
  TimeStamp plusMilliseconds(std::uint64_t milliseconds) const;
  // The same day and time one month earlier (the day clamped to the month's length).
  TimeStamp monthAgo() const;
  // The same day and time n years earlier (29 February becomes 28 February).
  TimeStamp yearsAgo(unsigned years) const;
  // Milliseconds from other to this (negative when this is earlier).
  std::int64_t millisecondsSince(const TimeStamp& other) const;

  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
  friend std::strong_ordering operator<=>(const TimeStamp& a, const TimeStamp& b) {
    if (auto c = a.day_ <=> b.day_; c != 0) return c;
    return a.milliseconds_ <=> b.milliseconds_;
  }

 private:
  std::uint32_t day_ = 0;
  std::uint32_t milliseconds_ = 0;
};

// The one clock of the system. Every TimeStamp() reads it. Tests set it so that date
// and schedule logic runs without waiting for real time. Safe from any thread.
class Clock {
 public:
  static TimeStamp now();
  // From now on now() answers this moment (until advanced or reset).
  static void setForTesting(const TimeStamp& moment);
  static void advanceForTesting(std::uint64_t milliseconds);
  // Back to the system clock.
  static void resetForTesting();
};

// Real time. The clock answers local wall-clock readings, which repeat when the clock is
// set back at the end of summer time and skip an hour when it is set forward. Whatever
// must not run twice or be lost across such a change compares real instants instead:
// milliseconds since 1970-01-01 00:00 UTC, found through the local time zone. The two
// functions are safe from any thread (they read the zone the process has; a test that
// changes TZ calls tzset() while no other thread reads the time).

// The real instants at which the local clock shows a reading: one (count 1); two when
// the clock is set back over it (count 2: first and second pass of the repeated hour,
// first < second); none when it is set forward over it (count 0), and then `first` is
// the last millisecond before the jump, so that a reading in the skipped hour passes
// just before the first reading after it.
struct LocalInstants {
  int count = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
};
LocalInstants instantsOf(const TimeStamp& reading);

// The local reading of a real instant (the inverse of instantsOf for either pass).
TimeStamp localReadingOf(std::int64_t realMilliseconds);

// Follows the clock's readings as one owner takes them, one after the other, and tells
// the real instant of each: a reading of a repeated hour is taken as the pass that goes
// on from the previous reading (when the first pass lies before the previous reading,
// the clock went back over the hour and the second pass is meant). Any other reading
// has one instant and is simply that. Not locked: one thread, or its owner's lock.
class RealTimeFollower {
 public:
  static constexpr std::int64_t kNoReading = std::numeric_limits<std::int64_t>::min();

  // previous: the real instant of the reading before the first one to come; with
  // kNoReading a first reading in a repeated hour is taken as its first pass.
  explicit RealTimeFollower(std::int64_t previous = kNoReading) : lastSeen_(previous) {}

  std::int64_t realInstant(const TimeStamp& reading);
  // The real instant of the last reading (or what the constructor was given).
  std::int64_t lastSeen() const { return lastSeen_; }

 private:
  std::int64_t lastSeen_;
};

}  // namespace Tessam

#endif  // PLATFORM_TIMESTAMP_H
