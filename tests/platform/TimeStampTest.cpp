/*
 * Checks a time stamp made of a day number and the milliseconds since local midnight, together
 * with the clock that supplies the current time. Calendar dates turn into day numbers and back,
 * and the arithmetic, comparison and formatting tests build on that pair. Expected values are
 * fixed dates or come from the C library's local time, so the results don't depend on the time
 * zone. The clock is shared by the whole process, so the fixture resets it after each test.
 */
#include "platform/TimeStamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using Tessam::Clock;
using Tessam::TimeStamp;

constexpr std::uint32_t kHour = 3600000;

// Every test that touches the test clock leaves it on the system clock again.
class TimeStampTest : public ::testing::Test {
 protected:
  // Being in the destructor, the reset also happens when a failed assertion leaves the test early.
  ~TimeStampTest() override { Clock::resetForTesting(); }
};

TEST_F(TimeStampTest, ConvertsCalendarDatesBothWays) {
  struct Case {
    int year, month, day;
    std::uint32_t dayNumber;
  };
  const Case cases[] = {
      {1970, 1, 1, 2440588},   {2000, 1, 1, 2451545},   {2000, 2, 29, 2451604},
      {2000, 3, 1, 2451605},   {1900, 2, 28, 2415079},  {1900, 3, 1, 2415080},  // 1900 not leap
      {2024, 2, 29, 2460370},  {2024, 3, 1, 2460371},   {2023, 12, 31, 2460310},
      {2024, 1, 1, 2460311},   {2023, 4, 30, 2460065},  {2023, 5, 1, 2460066},
      {1582, 10, 15, 2299161}, {1582, 10, 4, 2299150},  // proleptic: no Julian gap
      {1, 1, 1, 1721426},      {2100, 3, 1, 2488129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(c.dayNumber, TimeStamp::dayNumber(c.year, c.month, c.day));
    int year = 0, month = 0, day = 0;
    TimeStamp::calendarDate(c.dayNumber, year, month, day);
    EXPECT_EQ(c.year, year);
    EXPECT_EQ(c.month, month);
    EXPECT_EQ(c.day, day);
  }
  // Every day of four centuries goes there and back.
  for (std::uint32_t n = 2415021; n < 2415021 + 146097; ++n) {
    // The range starts at 1900-01-01 and covers 400 * 365 + 97 = 146097 days, one full Gregorian
    // cycle, so it meets both century rules: 2000 is a leap year, 2100 is not.
    int year = 0, month = 0, day = 0;
    TimeStamp::calendarDate(n, year, month, day);
    ASSERT_EQ(n, TimeStamp::dayNumber(year, month, day)) << year << "-" << month << "-" << day;
  }
}

TEST_F(TimeStampTest, NormalisesFieldsOutOfRange) {
  // Fields out of range carry into the next larger one: 30 February 2024 is one day past the 29th,
  // hence 1 March. Month 13 is January of the next year, and day 0 is the last day of the month
  // before.
  EXPECT_EQ(TimeStamp::dayNumber(2024, 3, 1), TimeStamp::dayNumber(2024, 2, 30));
  EXPECT_EQ(TimeStamp::dayNumber(2025, 1, 1), TimeStamp::dayNumber(2024, 13, 1));
  EXPECT_EQ(TimeStamp::dayNumber(2023, 12, 31), TimeStamp::dayNumber(2024, 1, 0));
  EXPECT_EQ(TimeStamp::dayNumber(2023, 12, 1), TimeStamp::dayNumber(2024, 0, 1));
  EXPECT_EQ(TimeStamp(TimeStamp::dayNumber(2024, 3, 1), 0),
            TimeStamp::fromLocal(2024, 2, 29, 24));
  EXPECT_EQ(TimeStamp(TimeStamp::dayNumber(2024, 2, 28), 23 * kHour),
            TimeStamp::fromLocal(2024, 2, 29, -1));
  // Milliseconds of a full day or more carry into the day: 86400005 leaves 5 and moves day 10 to
  // 11.
  EXPECT_EQ(TimeStamp(11, 5), TimeStamp(10, TimeStamp::kMillisecondsPerDay + 5));
}

TEST_F(TimeStampTest, DayNumberModSevenIsTheWeekday) {
  struct Case {
    int year, month, day;
    std::uint32_t weekday;  // 0 Monday
  };
  const Case cases[] = {
      {1970, 1, 1, 3},   // Thursday
      {2000, 1, 1, 5},   // Saturday
      {2024, 2, 29, 3},  // Thursday
      {2024, 12, 25, 2}, // Wednesday
      {2023, 1, 2, 0},   // Monday
      {2023, 1, 1, 6},   // Sunday
  };
  for (const Case& c : cases) {
    const TimeStamp t = TimeStamp::fromLocal(c.year, c.month, c.day, 12);
    EXPECT_EQ(c.weekday, t.dayOfWeek()) << c.year << "-" << c.month << "-" << c.day;
    // The day count has Mondays at multiples of seven. For 1970-01-01, 2440588 = 7 * 348655 + 3,
    // which is Thursday.
    EXPECT_EQ(c.weekday, t.day() % 7);
  }
}

TEST_F(TimeStampTest, GoesBackMonthsAndYearsWithinTheCalendar) {
  struct Case {
    TimeStamp from, expected;
  };
  // A day that the target month lacks is cut back to its last day. This differs from fromLocal,
  // which would carry 31 February 2023 over to 3 March.
  const Case months[] = {
      {TimeStamp::fromLocal(2023, 3, 31, 10), TimeStamp::fromLocal(2023, 2, 28, 10)},
      {TimeStamp::fromLocal(2024, 3, 31, 10), TimeStamp::fromLocal(2024, 2, 29, 10)},
      {TimeStamp::fromLocal(2024, 1, 15, 8), TimeStamp::fromLocal(2023, 12, 15, 8)},
      {TimeStamp::fromLocal(2024, 5, 31), TimeStamp::fromLocal(2024, 4, 30)},
  };
  for (const Case& c : months) EXPECT_EQ(c.expected, c.from.monthAgo()) << c.from.format("%Y-%m-%d");
  const TimeStamp leapDay = TimeStamp::fromLocal(2024, 2, 29, 6, 30);
  EXPECT_EQ(TimeStamp::fromLocal(2023, 2, 28, 6, 30), leapDay.yearsAgo(1));
  // Four years back is a leap year again, so the 29th stays; 1900, reached from 2000 below, has
  // none and gives the 28th.
  EXPECT_EQ(TimeStamp::fromLocal(2020, 2, 29, 6, 30), leapDay.yearsAgo(4));
  EXPECT_EQ(TimeStamp::fromLocal(1900, 2, 28, 6, 30), TimeStamp::fromLocal(2000, 2, 29, 6, 30).yearsAgo(100));
  EXPECT_EQ(leapDay, leapDay.yearsAgo(0));
}

TEST_F(TimeStampTest, ComparesDayFirst) {
  // The last millisecond of a day still comes before the first of the next, although its
  // millisecond field is far larger.
  EXPECT_LT(TimeStamp(100, TimeStamp::kMillisecondsPerDay - 1), TimeStamp(101, 0));
  EXPECT_LT(TimeStamp(100, 5), TimeStamp(100, 6));
  EXPECT_EQ(TimeStamp(100, 5), TimeStamp(100, 5));
  EXPECT_GT(TimeStamp(101, 0), TimeStamp(100, 86399999));
}

TEST_F(TimeStampTest, MeasuresDifferencesAndShifts) {
  const TimeStamp a = TimeStamp::fromLocal(2024, 12, 31, 23);
  const TimeStamp b = TimeStamp::fromLocal(2025, 1, 2, 1, 0, 0, 500);
  // A difference is itself a time stamp, counted from the Unix epoch day. The 26 hours and half a
  // second here become epoch day + 1 and 7200500 ms.
  const TimeStamp span = b.difference(a);
  EXPECT_EQ(TimeStamp::kUnixEpochDay + 1, span.day());  // one whole day...
  EXPECT_EQ(2 * kHour + 500, span.milliseconds());      // ...and two hours and a half second
  EXPECT_EQ(span, a.difference(b));                     // the distance, either way round
  EXPECT_EQ(TimeStamp(TimeStamp::kUnixEpochDay, 0), a.difference(a));
  EXPECT_EQ(26 * std::int64_t{kHour} + 500, b.millisecondsSince(a));
  // Unlike difference, this one keeps the sign, so the order of the operands matters.
  EXPECT_EQ(-(26 * std::int64_t{kHour} + 500), a.millisecondsSince(b));
  EXPECT_EQ(a, b.minusMilliseconds(26 * kHour + 500));
  EXPECT_EQ(b, a.plusMilliseconds(26 * kHour + 500));
  // Going back past day 0 stops at the very first moment; the unsigned day must not wrap round to
  // a huge number.
  EXPECT_EQ(TimeStamp(0, 0), TimeStamp(1, 0).minusMilliseconds(2 * std::uint64_t{TimeStamp::kMillisecondsPerDay}));
}

TEST_F(TimeStampTest, FormatsFromDayAndMilliseconds) {
  const TimeStamp t = TimeStamp::fromLocal(2024, 2, 9, 7, 5, 3, 999);
  // The 999 ms are dropped, not rounded up to second 04.
  EXPECT_EQ("2024-02-09 07:05:03", t.format("%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ("February 100% done", t.format("%B 100%% done"));
  // 9 February is day 31 + 9 = 40 of the year, which %j pads to three digits.
  EXPECT_EQ("Friday 040 24", t.format("%A %j %y"));  // conversions left to the C library
  EXPECT_EQ("9", t.format("%-d"));
  // A lone percent sign at the end has no conversion letter and is copied as it stands.
  EXPECT_EQ("end%", t.format("end%"));
  EXPECT_EQ("", t.format(""));
  EXPECT_EQ("December", TimeStamp::fromLocal(1999, 12, 31).format("%B"));
}

TEST_F(TimeStampTest, RoundTripsThroughTimeT) {
  const std::time_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
  const TimeStamp t = TimeStamp::fromTimeT(moment, 250);
  // The field counts from midnight, so the remainder by 1000 is the part below one second, which
  // is the 250 passed in.
  EXPECT_EQ(250u, t.milliseconds() % 1000);
  // time_t holds whole seconds, so the 250 ms are lost on the way back.
  EXPECT_EQ(moment, t.toTimeT());
  std::tm local{};
  ::localtime_r(&moment, &local);
  EXPECT_EQ(TimeStamp::dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), t.day());
  EXPECT_EQ(static_cast<std::uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + 250),
            t.milliseconds());
  // A full 1000 ms carries into the next second.
  EXPECT_EQ(TimeStamp::fromTimeT(moment + 1, 0), TimeStamp::fromTimeT(moment, 1000));
}

TEST_F(TimeStampTest, TestClockFreezesAdvancesAndResets) {
  const TimeStamp moment = TimeStamp::fromLocal(2024, 2, 28, 23, 59, 59, 500);
  Clock::setForTesting(moment);
  EXPECT_EQ(moment, TimeStamp());
  EXPECT_EQ(moment, Clock::now());
  Clock::advanceForTesting(1000);
  // One second on from 23:59:59.500 crosses midnight into the leap day, so both the day and the
  // milliseconds have to change.
  EXPECT_EQ(TimeStamp::fromLocal(2024, 2, 29, 0, 0, 0, 500), TimeStamp());
  EXPECT_EQ("2024-02-29 00:00:00", TimeStamp().format("%Y-%m-%d %H:%M:%S"));
  Clock::resetForTesting();
  // Built from whole seconds, this can't be later than the clock reading that follows it.
  const TimeStamp before = TimeStamp::fromTimeT(std::time(nullptr));
  const TimeStamp now;
  EXPECT_GE(now, before);
  EXPECT_LT(now.millisecondsSince(before), 60000);
  // Advancing the system clock freezes it at now plus the step.
  Clock::advanceForTesting(3600000);
  const TimeStamp frozen = Clock::now();
  // The clock was frozen after now was read, so the gap is the one-hour step plus whatever time
  // passed in between.
  EXPECT_GE(frozen.millisecondsSince(now), 3600000);
  EXPECT_EQ(frozen, Clock::now());
}

}  // namespace
