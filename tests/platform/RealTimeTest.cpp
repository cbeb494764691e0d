#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/TimeStamp.h"
#include "support/ScopedVariable.h"

namespace {

using Tessam::LocalInstants;
using Tessam::RealTimeFollower;
using Tessam::TimeStamp;

// Milliseconds since 1970 of a UTC date and time, computed without any time zone.
std::int64_t utc(int month, int day, int hour, int minute, int millisecond = 0) {
  const std::int64_t days =
      static_cast<std::int64_t>(TimeStamp::dayNumber(2026, month, day)) - TimeStamp::kUnixEpochDay;
  return ((days * 24 + hour) * 60 + minute) * 60000 + millisecond;
}

TimeStamp local(int month, int day, int hour, int minute, int millisecond = 0) {
  return TimeStamp::fromLocal(2026, month, day, hour, minute, 0, millisecond);
}

// Europe/Berlin: 29 March 2026 02:00 winter time becomes 03:00 summer time (01:00 UTC);
// 25 October 2026 03:00 summer time becomes 02:00 winter time (01:00 UTC).
class RealTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
      GTEST_SKIP() << "no time zone data (the tzdata package) on this machine";
    }
    zone_.emplace("TZ", "Europe/Berlin");
    ::tzset();
  }
  void TearDown() override {
    zone_.reset();
    ::tzset();
  }

  std::optional<support::ScopedVariable> zone_;
};

TEST_F(RealTimeTest, ReadingsHaveOneTwoOrNoInstants) {
  struct Case {
    const char* name;
    TimeStamp reading;
    int count;
    std::int64_t first;
    std::int64_t second;
  };
  const Case cases[] = {
      {"winter", local(1, 15, 12, 0), 1, utc(1, 15, 11, 0), 0},
      {"summer", local(7, 15, 12, 0, 250), 1, utc(7, 15, 10, 0, 250), 0},
      {"the repeated hour", local(10, 25, 2, 30, 5), 2, utc(10, 25, 0, 30, 5),
       utc(10, 25, 1, 30, 5)},
      {"its first reading", local(10, 25, 2, 0), 2, utc(10, 25, 0, 0), utc(10, 25, 1, 0)},
      {"right after it", local(10, 25, 3, 0), 1, utc(10, 25, 2, 0), 0},
      // Skipped: the last millisecond before the jump.
      {"the skipped hour", local(3, 29, 2, 30), 0, utc(3, 29, 1, 0) - 1, 0},
      {"right after the jump", local(3, 29, 3, 0), 1, utc(3, 29, 1, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalInstants instants = Tessam::instantsOf(c.reading);
    EXPECT_EQ(c.count, instants.count);
    EXPECT_EQ(c.first, instants.first);
    if (c.count == 2) {
      EXPECT_EQ(c.second, instants.second);
      EXPECT_EQ(c.reading, Tessam::localReadingOf(instants.second));
    }
    if (c.count > 0) {
      EXPECT_EQ(c.reading, Tessam::localReadingOf(instants.first));
    }
  }
}

TEST_F(RealTimeTest, FollowerTakesTheRepeatedHourAsThePassThatGoesOn) {
  struct Step {
    TimeStamp reading;
    std::int64_t real;
  };
  const Step steps[] = {
      {local(10, 25, 2, 30), utc(10, 25, 0, 30)},  // no reading before: the first pass
      {local(10, 25, 2, 50), utc(10, 25, 0, 50)},
      {local(10, 25, 2, 10), utc(10, 25, 1, 10)},  // the clock went back: the second pass
      {local(10, 25, 2, 40), utc(10, 25, 1, 40)},  // and it goes on there
      {local(10, 25, 2, 40), utc(10, 25, 1, 40)},  // the same reading again: the same instant
      {local(10, 25, 3, 5), utc(10, 25, 2, 5)},
      {local(10, 24, 9, 0), utc(10, 24, 7, 0)},    // set back a day: simply earlier
  };
  RealTimeFollower follower;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reading.format("%d %H:%M"));
    EXPECT_EQ(step.real, follower.realInstant(step.reading));
    EXPECT_EQ(step.real, follower.lastSeen());
  }
  // Told where it stood: after the first pass, a reading of the hour is its second pass.
  RealTimeFollower resumed(utc(10, 25, 0, 59));
  EXPECT_EQ(utc(10, 25, 1, 20), resumed.realInstant(local(10, 25, 2, 20)));
}

}  // namespace
