/*
 * Checks at which moments a PresetTask runs its scheduled slice, with the clock set by hand and no
 * worker thread involved. A test writes a task profile, constructs the task at a chosen moment,
 * then moves the clock and calls timeSlice() directly, comparing a running total of runs. The
 * expected totals build on each other, so the slices within a test cannot be reordered. The second
 * half repeats this in real minutes across the two days of the year on which Berlin's clocks
 * change.
 */
#include "threads/PresetTask.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/DCPredefinedParameter.h"
#include "configuration/Configuration.h"
#include "platform/TimeStamp.h"
#include "support/ConfigurationRoot.h"

namespace {

using Application::DCPredefinedParameter;
using Application::KeyLocation;
using Application::PresetTask;
using Tessam::Clock;
using Tessam::TimeStamp;

// Counts its scheduled runs; throws from them while failing is set.
class ScheduledTask : public PresetTask {
 public:
  ScheduledTask(const std::string& name, std::uint32_t finestFrequency)
      : PresetTask(KeyLocation("TASKS", name, ""), nullptr, name, false, 2, finestFrequency) {}
  ScheduledTask& scheduledTimeSlice() override {
    ++runs;
    // Thrown after the count, so `runs` counts attempts and a failed run is included.
    if (failing) throw std::runtime_error("run failed");
    return *this;
  }
  int runs = 0;
  bool failing = false;
};

// Monday 1 January 2024 plus the days, at the local time given.
TimeStamp at(int day, int hour, int minute, int second = 0, int millisecond = 0) {
  // The day may be negative: kSunday - 7 is -1, which gives day 0 of January, meaning Sunday 31
  // December 2023.
  return TimeStamp::fromLocal(2024, 1, 1 + day, hour, minute, second, millisecond);
}
constexpr int kMonday = 0, kTuesday = 1, kWednesday = 2, kSunday = 6;

class PresetTaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The task goes while the clock is still the one set by the test and while root_, destroyed
    // later as a member, still exists.
    task_.reset();
    Clock::resetForTesting();
  }

  // The task P with this schedule, constructed (and so last processed) at `constructed`.
  ScheduledTask& make(const std::string& time, const std::string& frequency,
                      const std::string& days, const TimeStamp& constructed,
                      std::uint32_t finestFrequency = 0) {
    // The profile has to be written before the task is initialized from it. THREAD NAME NULL keeps
    // the task off any worker, so slices come only from the test, and priority 0 makes it due in
    // every pass.
    root_.write("TASKS", "P",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", time},
                 {"ACTION DAY OF WEEK", days},
                 {"ACTION FREQUENCY", frequency}});
    // Set before construction, because the construction moment becomes the first lastProcessed():
    // action times up to then count as dealt with.
    Clock::setForTesting(constructed);
    task_ = std::make_unique<ScheduledTask>("P", finestFrequency);
    task_->initialize();
    return *task_;
  }
  // One time slice at the moment; the number of runs so far.
  int sliceAt(const TimeStamp& moment) {
    // The moment may lie before the previous one; some tests move the clock back on purpose. The
    // total is cumulative, so an unchanged number means that this slice did not run the task.
    Clock::setForTesting(moment);
    task_->timeSlice();
    return task_->runs;
  }
  // Takes the path of an operator's command, so the answer is "OK" or the full error text, unlike
  // the direct calls to verifyParameter() and modifyParameter().
  std::string change(const std::string& assignment) {
    return task_->processInput("CHANGE " + assignment, 100, "TEST");
  }

  // Declared before task_ and so destroyed after it.
  support::ConfigurationRoot root_;
  std::unique_ptr<ScheduledTask> task_;
};

// A daily moment stays due only until midnight. Tuesday's slice at 23:58 is too early and the next
// comes at 00:00:30 on Wednesday, so Tuesday has no run and the total stays 1 until Wednesday
// 23:59:10.
TEST_F(PresetTaskTest, OncePerDayAtTheLastMinute) {
  make("23:59", "ONCE PER DAY", "EVERY DAY", at(kMonday, 12, 0));
  EXPECT_EQ(0, sliceAt(at(kMonday, 23, 58, 59)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 23, 59, 30)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 23, 59, 45)));
  // A worker that sleeps past midnight loses that day's run.
  EXPECT_EQ(1, sliceAt(at(kTuesday, 23, 58)));
  EXPECT_EQ(1, sliceAt(at(kWednesday, 0, 0, 30)));
  EXPECT_EQ(2, sliceAt(at(kWednesday, 23, 59, 10)));
}

// Constructed at 09:00, the task treats Monday's 00:00 as already past. Without that, starting a
// task would at once trigger the day's earlier action time.
TEST_F(PresetTaskTest, OncePerDayAtMidnightNotOnTheStartDay) {
  make("00:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 9, 0));
  EXPECT_EQ(0, sliceAt(at(kMonday, 12, 0)));
  EXPECT_EQ(0, sliceAt(at(kMonday, 23, 59)));
  EXPECT_EQ(1, sliceAt(at(kTuesday, 0, 0, 10)));
  EXPECT_EQ(1, sliceAt(at(kTuesday, 9, 0)));
}

// The moments are 05:00, 11:00, 17:00 and 23:00. A slice need not be prompt: 17:30 still serves
// 17:00, while 06:10 finds 05:00 already served.
TEST_F(PresetTaskTest, EverySixHoursFromFive) {
  make("05:00", "EVERY 6 HOURS", "EVERY DAY", at(kMonday, 0, 10));
  EXPECT_EQ(0, sliceAt(at(kMonday, 4, 59)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 5, 0, 30)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 6, 10)));
  EXPECT_EQ(2, sliceAt(at(kMonday, 11, 0, 1)));
  EXPECT_EQ(3, sliceAt(at(kMonday, 17, 30)));
  EXPECT_EQ(3, sliceAt(at(kMonday, 23, 0, 0, 0)));  // strictly later than the moment
  EXPECT_EQ(4, sliceAt(at(kMonday, 23, 0, 0, 1)));
}

TEST_F(PresetTaskTest, EverySixHoursMissedFiveIsNotMadeUpAtTen) {
  make("05:00", "EVERY 6 HOURS", "EVERY DAY", at(kMonday, 0, 10));
  // The expected values fit six-hour periods counted from midnight, each with one moment. 06:10
  // belongs to 06:00 to 12:00, whose moment is 11:00, so the unserved 05:00 is dropped.
  EXPECT_EQ(0, sliceAt(at(kMonday, 6, 10)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 11, 0, 30)));
}

TEST_F(PresetTaskTest, EverySixHoursMidnightIsMadeUpBeforeSix) {
  // Constructed on the Sunday before, so that Monday's 00:00 is still to come. At 05:59 the period
  // from 00:00 to 06:00 is not over and its moment is made up; 06:00:30 then serves the next one.
  make("00:00", "EVERY 6 HOURS", "EVERY DAY", at(kSunday - 7, 23, 0));
  EXPECT_EQ(1, sliceAt(at(kMonday, 5, 59)));
  EXPECT_EQ(2, sliceAt(at(kMonday, 6, 0, 30)));
}

TEST_F(PresetTaskTest, DaysOfTheWeek) {
  struct Case {
    const char* days;
    const char* runsOn;  // Monday to Sunday
  };
  const Case cases[] = {
      {"EVERY DAY", "MTWTFSS"},     {"WEEKDAYS ONLY", "MTWTF.."}, {"WEEKENDS ONLY", ".....SS"},
      {"SUNDAY", "......S"},        {"MONDAY", "M......"},        {"WEDNESDAY", "..W...."},
  };
  // ALWAYS leaves the day of the week as the only condition. Each case walks the same week again,
  // taking the clock from Sunday back to Monday noon, which is still later than the construction.
  make("00:00", "ALWAYS", "EVERY DAY", at(kMonday, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    ASSERT_EQ("OK", change(std::string("ACTION DAY OF WEEK=") + c.days));
    std::string ran;
    for (int day = 0; day < 7; ++day) {
      const int before = task_->runs;
      // The position gives the day, since T and S each stand for two days. A day without a run
      // adds a dot, so MONDAY yields "M......".
      ran += sliceAt(at(day, 12, 0)) > before ? "MTWTFSS"[day] : '.';
    }
    EXPECT_EQ(c.runsOn, ran);
  }
}

TEST_F(PresetTaskTest, AlwaysRunsOnEverySliceAndKeepsLastProcessed) {
  make("10:00", "ALWAYS", "EVERY DAY", at(kMonday, 8, 0));
  const TimeStamp constructed = task_->lastProcessed();
  EXPECT_EQ(1, sliceAt(at(kMonday, 8, 0, 1)));
  EXPECT_EQ(2, sliceAt(at(kMonday, 8, 0, 2)));
  // The same moment as the slice before: ALWAYS does not compare with the last run, and so leaves
  // lastProcessed() at the construction time.
  EXPECT_EQ(3, sliceAt(at(kMonday, 8, 0, 2)));
  EXPECT_EQ(constructed, task_->lastProcessed());
}

TEST_F(PresetTaskTest, EarlierActionTimeDuringTheDayRunsAtTheNextSlice) {
  make("10:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 0, 30));
  EXPECT_EQ(0, sliceAt(at(kMonday, 9, 0)));
  ASSERT_EQ("OK", change("ACTION TIME=08:00"));
  EXPECT_EQ(8u, task_->hour());
  // 08:00 lies after the construction at 00:30 and before now, so it is due at once. That run also
  // covers the day: 10:00, the former action time, brings no second one.
  EXPECT_EQ(1, sliceAt(at(kMonday, 9, 0, 1)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 10, 0, 30)));
}

TEST_F(PresetTaskTest, ActionTimeIsValidated) {
  struct Case {
    const char* value;
    const char* reason;
  };
  // An empty reason means accepted. "9:30" fails on its form while " 9:30" passes, the hour being
  // two characters wide. "-1:00" and "12:x5" have the right form and fail only on the hour or the
  // minute.
  const Case cases[] = {
      {"9:30", PresetTask::kBadTimeFormat},  {"9:3", PresetTask::kBadTimeFormat},
      {"09-30", PresetTask::kBadTimeFormat}, {"24:00", PresetTask::kBadHour},
      {"-1:00", PresetTask::kBadHour},       {"12:60", PresetTask::kBadMinute},
      {"12:x5", PresetTask::kBadMinute},     {" 9:30", ""},
      {"23:59", ""},                         {"00:00", ""},
  };
  make("00:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 0, 0));
  const Application::DCParameter& time = *task_->parameter("ACTION TIME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.reason, task_->verifyParameter(time, c.value));
  }
  EXPECT_EQ("ERROR: 'ACTION TIME' new value 24:00 is invalid :Invalid hour format. Should be "
            "number from 00 to 23",
            change("ACTION TIME=24:00"));
  // A rejected value leaves the earlier time in force.
  EXPECT_EQ(0u, task_->hour());

  // With a leading blank (which a command line would strip) it reads as 09:30.
  EXPECT_EQ("OK", task_->modifyParameter("ACTION TIME", " 9:30", true));
  EXPECT_EQ(9u, task_->hour());
  EXPECT_EQ(30u, task_->minute());
}

TEST_F(PresetTaskTest, FinestFrequencyLimitsTheChoices) {
  make("00:00", "EVERY HOUR", "EVERY DAY", at(kMonday, 0, 0), 1);
  // The cast gives null if the parameter is absent or of another type, hence the assertion before
  // it is used.
  const auto* frequency =
      dynamic_cast<const DCPredefinedParameter*>(task_->parameter("ACTION FREQUENCY"));
  ASSERT_NE(nullptr, frequency);
  // A finest frequency of 1 removes ALWAYS from the choices; with the default 0 of make(), other
  // tests can select it.
  EXPECT_EQ((std::vector<std::string>{"EVERY HOUR", "EVERY 2 HOURS", "EVERY 3 HOURS",
                                      "EVERY 4 HOURS", "EVERY 6 HOURS", "EVERY 8 HOURS",
                                      "EVERY 12 HOURS", "ONCE PER DAY"}),
            frequency->displayList());
  EXPECT_EQ("ERROR: 'ACTION FREQUENCY' new value ALWAYS is invalid :Parameter value is invalid",
            change("ACTION FREQUENCY=ALWAYS"));
  EXPECT_EQ(1u, task_->frequencyHours());
}

TEST_F(PresetTaskTest, ClockSetBackDoesNotSilenceTheSchedule) {
  make("00:15", "EVERY HOUR", "EVERY DAY", at(kWednesday, 10, 0));
  EXPECT_EQ(1, sliceAt(at(kWednesday, 10, 15, 30)));
  // Two days back: the last run now lies in the future and is forgotten.
  EXPECT_EQ(1, sliceAt(at(kMonday, 9, 0)));
  // The slice at 09:00 does not run the task but moves lastProcessed() back to now. Otherwise
  // every moment before Wednesday 10:15:30 would seem already served, and the hourly task would
  // stay silent for two days.
  EXPECT_EQ(at(kMonday, 9, 0), task_->lastProcessed());
  EXPECT_EQ(2, sliceAt(at(kMonday, 9, 15, 30)));
  EXPECT_EQ(2, sliceAt(at(kMonday, 9, 45)));
  EXPECT_EQ(3, sliceAt(at(kMonday, 10, 15, 1)));
}

TEST_F(PresetTaskTest, FailedRunIsNotRepeatedForTheSameMoment) {
  make("12:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 8, 0));
  task_->failing = true;
  Clock::setForTesting(at(kMonday, 12, 0, 5));
  EXPECT_THROW(task_->timeSlice(), std::runtime_error);
  EXPECT_EQ(at(kMonday, 12, 0, 5), task_->lastProcessed());
  // `failing` is still set, so a repeated attempt would throw here. The total of 1 is the failed
  // run itself, whose moment was recorded although it threw.
  EXPECT_EQ(1, sliceAt(at(kMonday, 12, 0, 10)));
}

// The clock changes of summer time, in a zone that has them. TZ names Europe/Berlin for
// the test; the process's zone is restored afterwards.
class ZoneForTesting {
 public:
  explicit ZoneForTesting(const char* zone) {
    // Copied into a string because setenv() may invalidate the pointer that getenv() returned.
    if (const char* saved = std::getenv("TZ")) saved_ = saved;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForTesting() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time, possibly while another zone is meant to be in
  // force.
  ZoneForTesting(const ZoneForTesting&) = delete;
  ZoneForTesting& operator=(const ZoneForTesting&) = delete;

 private:
  // Empty if TZ was not set at all, which the destructor restores by unsetting it; that differs
  // from TZ set to an empty string.
  std::optional<std::string> saved_;
};

class PresetTaskClockChangeTest : public PresetTaskTest {
 protected:
  void SetUp() override {
    // Without the zone's data the C library would typically fall back to UTC, where no clock
    // change takes place and the expectations could not hold.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
      GTEST_SKIP() << "no time zone data (the tzdata package) on this machine";
    }
    zone_.emplace("Europe/Berlin");
  }
  void TearDown() override {
    // The task and the test clock go first, while the zone they were used in still applies.
    PresetTaskTest::TearDown();
    zone_.reset();
  }

  // The task with this schedule, made an hour before the day begins, then a slice at
  // every real minute of the day (as the clock shows it: the repeated hour twice, the
  // skipped hour not at all). Returns the real seconds since the day began of each run.
  std::vector<std::time_t> runDay(int month, int day, const std::string& time,
                                  const std::string& frequency) {
    // Both midnights are converted separately, so the difference is the day's real length: 90000
    // seconds on 25 October, 82800 on 29 March.
    const std::time_t begin = TimeStamp::fromLocal(2026, month, day).toTimeT();
    const std::time_t end = TimeStamp::fromLocal(2026, month, day + 1).toTimeT();
    // The store reads a profile once: a fresh one for this schedule.
    task_.reset();
    Application::Configuration::destroy();
    make(time, frequency, "EVERY DAY", TimeStamp::fromTimeT(begin - 3600));
    std::vector<std::time_t> runs;
    // Slices fall on full minutes and a moment is due only strictly after it, so an action time of
    // 02:30 shows up as a run at 02:31.
    for (std::time_t t = begin; t < end; t += 60) {
      const int before = task_->runs;
      if (sliceAt(TimeStamp::fromTimeT(t)) > before) runs.push_back(t - begin);
    }
    return runs;
  }

  // The local times ("HH:MM") of runs returned by runDay for that day.
  static std::string localTimes(int month, int day, const std::vector<std::time_t>& runs) {
    const std::time_t begin = TimeStamp::fromLocal(2026, month, day).toTimeT();
    std::string text;
    for (const std::time_t run : runs) {
      if (!text.empty()) text += ' ';
      // The text does not tell the two passes of the repeated hour apart: 02:31 summer time and
      // 02:31 winter time read the same.
      text += TimeStamp::fromTimeT(begin + run).format("%H:%M");
    }
    return text;
  }

  std::optional<ZoneForTesting> zone_;
};

constexpr int kAutumn = 25;  // 25 October 2026: 03:00 summer time becomes 02:00
constexpr int kSpring = 29;  // 29 March 2026: 02:00 becomes 03:00 summer time

TEST_F(PresetTaskClockChangeTest, EachMomentRunsOnceAndNoneIsLost) {
  struct Case {
    const char* name;
    int month;
    int day;
    const char* time;
    const char* frequency;
    const char* runs;  // local times
  };
  // Frequencies above one hour follow the clock on the wall: every 2 hours gives twelve runs on
  // the 25-hour day and on the 23-hour day alike. A moment in the skipped hour is served as soon
  // as the clock jumps, hence 03:00 and not 03:01.
  const Case cases[] = {
      {"an ordinary day", 10, 24, "02:30", "ONCE PER DAY", "02:31"},
      {"daily in the repeated hour", 10, kAutumn, "02:30", "ONCE PER DAY", "02:31"},
      {"daily right after it", 10, kAutumn, "03:00", "ONCE PER DAY", "03:01"},
      {"daily in the skipped hour", 3, kSpring, "02:30", "ONCE PER DAY", "03:00"},
      {"daily right after it", 3, kSpring, "03:30", "ONCE PER DAY", "03:31"},
      {"twice a day, autumn", 10, kAutumn, "02:30", "EVERY 12 HOURS", "02:31 14:31"},
      {"every 2 hours, autumn", 10, kAutumn, "00:30", "EVERY 2 HOURS",
       "00:31 02:31 04:31 06:31 08:31 10:31 12:31 14:31 16:31 18:31 20:31 22:31"},
      {"every 2 hours, spring", 3, kSpring, "00:30", "EVERY 2 HOURS",
       "00:31 03:00 04:31 06:31 08:31 10:31 12:31 14:31 16:31 18:31 20:31 22:31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.time + " " + c.frequency);
    EXPECT_EQ(c.runs, localTimes(c.month, c.day, runDay(c.month, c.day, c.time, c.frequency)));
  }
}

TEST_F(PresetTaskClockChangeTest, EveryHourRunsOncePerRealHour) {
  struct Case {
    int month;
    int day;
    int hours;  // real hours of the day
  };
  const Case cases[] = {{10, 24, 24}, {10, kAutumn, 25}, {3, kSpring, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const std::vector<std::time_t> runs = runDay(c.month, c.day, "00:15", "EVERY HOUR");
    std::map<std::time_t, int> runsPerHour;
    // Grouped by real hours since midnight, not by the clock. In autumn the first 02:16 is second
    // 8160, hour 2, and the second 02:16 is second 11760, hour 3, so both count.
    for (const std::time_t run : runs) ++runsPerHour[run / 3600];
    EXPECT_EQ(static_cast<std::size_t>(c.hours), runsPerHour.size());
    for (const auto& [hour, count] : runsPerHour) EXPECT_EQ(1, count) << "real hour " << hour;
    EXPECT_EQ(static_cast<std::size_t>(c.hours), runs.size());
  }
}

TEST_F(PresetTaskClockChangeTest, TheRepeatedHourIsNoSettingBack) {
  // The daily run at 02:30 summer time; the clock then shows 02:00 to 02:59 again.
  const std::time_t begin = TimeStamp::fromLocal(2026, 10, kAutumn).toTimeT();
  make("02:30", "ONCE PER DAY", "EVERY DAY", TimeStamp::fromTimeT(begin));
  EXPECT_EQ(1, sliceAt(TimeStamp::fromTimeT(begin + 2 * 3600 + 31 * 60)));  // 02:31 summer
  const TimeStamp ran = task_->lastProcessed();
  // The clock reads 26 minutes less than at the last run although 34 real minutes have passed.
  // Comparing local times would take this for a clock set back and forget the run, making 02:30
  // due again.
  EXPECT_EQ(1, sliceAt(TimeStamp::fromTimeT(begin + 3 * 3600 + 5 * 60)));   // 02:05 winter
  // Not a clock set back: the last run stays as it was.
  EXPECT_EQ(ran, task_->lastProcessed());
  EXPECT_EQ(1, sliceAt(TimeStamp::fromTimeT(begin + 3 * 3600 + 31 * 60)));  // 02:31 winter
  // After the change the clock is one hour behind the time elapsed since midnight, so 23 hours
  // give 22:00, and the 27:31 hours below give 02:31 on the next day.
  EXPECT_EQ(1, sliceAt(TimeStamp::fromTimeT(begin + 23 * 3600)));           // 22:00
  // The next day at 02:31.
  EXPECT_EQ(2, sliceAt(TimeStamp::fromTimeT(begin + 24 * 3600 + 3 * 3600 + 31 * 60)));
}

}  // namespace
