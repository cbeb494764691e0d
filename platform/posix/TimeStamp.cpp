#include "platform/TimeStamp.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace Tessam {

namespace {

constexpr std::uint64_t kPerDay = TimeStamp::kMillisecondsPerDay;

// The frozen test moment, packed as day << 32 | milliseconds into one atomic so that a
// reader never sees the day of one moment with the milliseconds of another.
// kNotFrozen (all bits) is no valid moment: its milliseconds exceed a day.
constexpr std::uint64_t kNotFrozen = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> frozenMoment{kNotFrozen};

std::uint64_t pack(const TimeStamp& moment) {
  return static_cast<std::uint64_t>(moment.day()) << 32 | moment.milliseconds();
}

TimeStamp unpack(std::uint64_t packed) {
  return TimeStamp(static_cast<std::uint32_t>(packed >> 32),
                   static_cast<std::uint32_t>(packed & 0xFFFFFFFFu));
}

TimeStamp systemNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return TimeStamp::fromTimeT(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec / 1000000));
}

// Milliseconds since day 0 of the Julian day count: fits 64 bits for every 32-bit day.
std::uint64_t totalMilliseconds(const TimeStamp& t) {
  return static_cast<std::uint64_t>(t.day()) * kPerDay + t.milliseconds();
}

TimeStamp fromTotal(std::uint64_t total) {
  const std::uint64_t day = total / kPerDay;
  if (day > std::numeric_limits<std::uint32_t>::max()) {
    return TimeStamp(std::numeric_limits<std::uint32_t>::max(), TimeStamp::kMillisecondsPerDay - 1);
  }
  return TimeStamp(static_cast<std::uint32_t>(day), static_cast<std::uint32_t>(total % kPerDay));
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// Floor division: the calendar arithmetic below needs it for negative intermediates.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Fields {
  int year, month, day, hour, minute, second, millisecond;
};

Fields fieldsOf(const TimeStamp& t) {
  Fields f{};
  TimeStamp::calendarDate(t.day(), f.year, f.month, f.day);
  std::uint32_t ms = t.milliseconds();
  f.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  f.second = static_cast<int>(ms % 60);
  ms /= 60;
  f.minute = static_cast<int>(ms % 60);
  f.hour = static_cast<int>(ms / 60);
  return f;
}

// The date and time of the fields in a struct tm, summer time left for the zone to
// decide (tm_isdst -1); the other fields are zero.
std::tm brokenDown(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return tm;
}

// A struct tm for strftime, built from the day and the milliseconds alone, never
// through time_t: a moment set on the test clock formats exactly as set, whatever the
// time zone does at that moment. Only the zone fields (%Z, %z) are asked of mktime.
std::tm tmOf(const TimeStamp& t) {
  const Fields f = fieldsOf(t);
  std::tm tm = brokenDown(f);
  tm.tm_wday = static_cast<int>((t.day() % 7 + 1) % 7);  // tm counts from Sunday
  tm.tm_yday = static_cast<int>(t.day() - TimeStamp::dayNumber(f.year, 1, 1));
  std::tm zone = tm;
  if (::mktime(&zone) != static_cast<std::time_t>(-1)) {
    tm.tm_isdst = zone.tm_isdst;
    tm.tm_gmtoff = zone.tm_gmtoff;
    tm.tm_zone = zone.tm_zone;
  } else {
    tm.tm_isdst = 0;
  }
  return tm;
}

void appendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  if (value < 0) out.push_back('-');
  out += digits;
}

// Real time: see the header.

constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;

// The reading in milliseconds since 1970-01-01 00:00 as if local time were UTC.
std::int64_t wallMilliseconds(const TimeStamp& t) {
  return (static_cast<std::int64_t>(t.day()) - TimeStamp::kUnixEpochDay) *
             static_cast<std::int64_t>(TimeStamp::kMillisecondsPerDay) +
         t.milliseconds();
}

// The zone's offset at a real second: wall-clock minus real time, in milliseconds.
std::int64_t offsetAt(std::int64_t realSecond) {
  const TimeStamp local = TimeStamp::fromTimeT(static_cast<std::time_t>(realSecond));
  return wallMilliseconds(local) - realSecond * kMillisecondsPerSecond;
}

}  // namespace

TimeStamp::TimeStamp() : TimeStamp(Clock::now()) {}

TimeStamp::TimeStamp(std::uint32_t day, std::uint32_t milliseconds)
    : day_(day), milliseconds_(milliseconds) {
  if (milliseconds_ >= kMillisecondsPerDay) {  // carried into the day, like every other field
    day_ += milliseconds_ / kMillisecondsPerDay;
    milliseconds_ %= kMillisecondsPerDay;
  }
}

TimeStamp TimeStamp::fromLocal(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
  const long long firstOfMonth = dayNumber(year, month, 1);
  const long long ms = ((static_cast<long long>(hour) * 60 + minute) * 60 + second) * 1000LL +
                       millisecond;
  const long long dayOffset = floorDiv(ms, static_cast<long long>(kPerDay));
  const long long dayNumber = firstOfMonth + (day - 1) + dayOffset;
  if (dayNumber < 0 || dayNumber > std::numeric_limits<std::uint32_t>::max()) {
    throw std::out_of_range("date out of range");
  }
  return TimeStamp(static_cast<std::uint32_t>(dayNumber),
                   static_cast<std::uint32_t>(ms - dayOffset * static_cast<long long>(kPerDay)));
}

TimeStamp TimeStamp::fromTimeT(std::time_t seconds, std::uint32_t milliseconds) {
  seconds += milliseconds / 1000;
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) throw std::out_of_range("time out of range");
  return fromLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, static_cast<int>(milliseconds % 1000));
}

std::time_t TimeStamp::toTimeT() const {
  std::tm tm = brokenDown(fieldsOf(*this));  // the zone decides whether summer time applies
  return ::mktime(&tm);
}

std::uint32_t TimeStamp::dayNumber(int year, int month, int day) {
  // Months outside 1..12 move the year; days outside the month run into the next ones.
  long long y = year + floorDiv(month - 1, 12);
  const long long m = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
  // The usual Julian day number formula for the proleptic Gregorian calendar, with
  // the year starting in March so that the leap day is the year's last.
  const long long a = (14 - m) / 12;
  y = y + 4800 - a;
  const long long mm = m + 12 * a - 3;
  const long long jdn = day + (153 * mm + 2) / 5 + 365 * y + floorDiv(y, 4) - floorDiv(y, 100) +
                        floorDiv(y, 400) - 32045;
  if (jdn < 0 || jdn > std::numeric_limits<std::uint32_t>::max()) {
    throw std::out_of_range("date out of range");
  }
  return static_cast<std::uint32_t>(jdn);
}

void TimeStamp::calendarDate(std::uint32_t dayNumber, int& year, int& month, int& day) {
  // Inverse of dayNumber (Richards' algorithm for the Gregorian calendar).
  const long long j = dayNumber;
  const long long f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
  const long long e = 4 * f + 3;
  const long long g = (e % 1461) / 4;
  const long long h = 5 * g + 2;
  day = static_cast<int>((h % 153) / 5 + 1);
  month = static_cast<int>(((h / 153 + 2) % 12) + 1);
  year = static_cast<int>(e / 1461 - 4716 + (12 + 2 - month) / 12);
}

std::string TimeStamp::format(const char* fmt) const {
  const Fields f = fieldsOf(*this);
  std::tm tm{};
  bool haveTm = false;
  std::string out;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    if (p[1] == '\0') {  // a lone '%' at the end stays as it is
      out.push_back('%');
      break;
    }
    switch (p[1]) {
      case 'Y': appendNumber(out, f.year, 1); ++p; continue;
      case 'm': appendNumber(out, f.month, 2); ++p; continue;
      case 'd': appendNumber(out, f.day, 2); ++p; continue;
      case 'H': appendNumber(out, f.hour, 2); ++p; continue;
      case 'M': appendNumber(out, f.minute, 2); ++p; continue;
      case 'S': appendNumber(out, f.second, 2); ++p; continue;
      case 'B': out += kMonthNames[f.month - 1]; ++p; continue;
      case '%': out.push_back('%'); ++p; continue;
      default: break;
    }
    // Any other conversion, with its flags, width and E/O modifier, goes to strftime.
    const char* start = p++;
    while (*p != '\0' && std::string_view("_-0^#EO123456789").find(*p) != std::string_view::npos) ++p;
    if (*p == '\0') {
      out.append(start);
      break;
    }
    const std::string conversion(start, p + 1);
    if (!haveTm) {
      tm = tmOf(*this);
      haveTm = true;
    }
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, conversion.c_str(), &tm);
    out.append(buffer, length);
  }
  return out;
}

TimeStamp TimeStamp::difference(const TimeStamp& other) const {
  const std::uint64_t a = totalMilliseconds(*this);
  const std::uint64_t b = totalMilliseconds(other);
  const std::uint64_t span = a > b ? a - b : b - a;
  return fromTotal(static_cast<std::uint64_t>(kUnixEpochDay) * kPerDay + span);
}

TimeStamp TimeStamp::minusMilliseconds(std::uint64_t milliseconds) const {
  const std::uint64_t total = totalMilliseconds(*this);
  return fromTotal(milliseconds > total ? 0 : total - milliseconds);
}

TimeStamp TimeStamp::plusMilliseconds(std::uint64_t milliseconds) const {
  const std::uint64_t total = totalMilliseconds(*this);
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - total;
  return fromTotal(milliseconds > limit ? std::numeric_limits<std::uint64_t>::max()
                                        : total + milliseconds);
}

TimeStamp TimeStamp::monthAgo() const {
  int year = 0, month = 0, day = 0;
  calendarDate(day_, year, month, day);
  if (--month == 0) {
    month = 12;
    --year;
  }
  return TimeStamp(dayNumber(year, month, std::min(day, daysInMonth(year, month))), milliseconds_);
}

TimeStamp TimeStamp::yearsAgo(unsigned years) const {
  int year = 0, month = 0, day = 0;
  calendarDate(day_, year, month, day);
  year -= static_cast<int>(years);
  return TimeStamp(dayNumber(year, month, std::min(day, daysInMonth(year, month))), milliseconds_);
}

std::int64_t TimeStamp::millisecondsSince(const TimeStamp& other) const {
  return static_cast<std::int64_t>(totalMilliseconds(*this)) -
         static_cast<std::int64_t>(totalMilliseconds(other));
}

TimeStamp Clock::now() {
  const std::uint64_t frozen = frozenMoment.load(std::memory_order_acquire);
  return frozen == kNotFrozen ? systemNow() : unpack(frozen);
}

void Clock::setForTesting(const TimeStamp& moment) {
  frozenMoment.store(pack(moment), std::memory_order_release);
}

void Clock::advanceForTesting(std::uint64_t milliseconds) {
  std::uint64_t current = frozenMoment.load(std::memory_order_acquire);
  for (;;) {
    const TimeStamp base = current == kNotFrozen ? systemNow() : unpack(current);
    if (frozenMoment.compare_exchange_weak(current, pack(base.plusMilliseconds(milliseconds)),
                                           std::memory_order_acq_rel)) {
      return;
    }
  }
}

void Clock::resetForTesting() { frozenMoment.store(kNotFrozen, std::memory_order_release); }

LocalInstants instantsOf(const TimeStamp& reading) {
  const std::int64_t wall = wallMilliseconds(reading);
  const std::int64_t wallSecond = floorDiv(wall, kMillisecondsPerSecond);
  // The offsets a day before and a day after: whatever change lies near the reading lies
  // between them (zones change their offset a few times a year at most).
  const std::int64_t before = offsetAt(wallSecond - kSecondsPerDay);
  const std::int64_t after = offsetAt(wallSecond + kSecondsPerDay);
  LocalInstants found;
  for (const std::int64_t offset : {before, after}) {
    if (found.count == 1 && offset == before) break;  // one offset all along
    const std::int64_t real = wall - offset;
    if (offsetAt(floorDiv(real, kMillisecondsPerSecond)) != offset) continue;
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
  std::int64_t low = floorDiv(wall - after, kMillisecondsPerSecond);    // still before
  std::int64_t high = floorDiv(wall - before, kMillisecondsPerSecond);  // already after
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (offsetAt(middle) == before ? low : high) = middle;
  }
  found.first = high * kMillisecondsPerSecond - 1;
  return found;
}

TimeStamp localReadingOf(std::int64_t realMilliseconds) {
  const std::int64_t second = floorDiv(realMilliseconds, kMillisecondsPerSecond);
  return TimeStamp::fromTimeT(static_cast<std::time_t>(second),
                              static_cast<std::uint32_t>(realMilliseconds -
                                                         second * kMillisecondsPerSecond));
}

std::int64_t RealTimeFollower::realInstant(const TimeStamp& reading) {
  const LocalInstants instants = instantsOf(reading);
  std::int64_t real = instants.first;
  // A reading of the repeated hour: the pass that goes on from the last reading. When
  // both lie before it the clock was set back, and the second is the nearer.
  if (instants.count == 2 && instants.first < lastSeen_) real = instants.second;
  lastSeen_ = real;
  return real;
}

}  // namespace Tessam
