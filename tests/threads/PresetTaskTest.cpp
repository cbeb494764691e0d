#include "threads/PresetTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/DCPredefinedParameter.h"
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
    if (failing) throw std::runtime_error("run failed");
    return *this;
  }
  int runs = 0;
  bool failing = false;
};

// Monday 1 January 2024 plus the days, at the local time given.
TimeStamp at(int day, int hour, int minute, int second = 0, int millisecond = 0) {
  return TimeStamp::fromLocal(2024, 1, 1 + day, hour, minute, second, millisecond);
}
constexpr int kMonday = 0, kTuesday = 1, kWednesday = 2, kSunday = 6;

class PresetTaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    task_.reset();
    Clock::resetForTesting();
  }

  // The task P with this schedule, constructed (and so last processed) at `constructed`.
  ScheduledTask& make(const std::string& time, const std::string& frequency,
                      const std::string& days, const TimeStamp& constructed,
                      std::uint32_t finestFrequency = 0) {
    root_.write("TASKS", "P",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", time},
                 {"ACTION DAY OF WEEK", days},
                 {"ACTION FREQUENCY", frequency}});
    Clock::setForTesting(constructed);
    task_ = std::make_unique<ScheduledTask>("P", finestFrequency);
    task_->initialize();
    return *task_;
  }
  // One time slice at the moment; the number of runs so far.
  int sliceAt(const TimeStamp& moment) {
    Clock::setForTesting(moment);
    task_->timeSlice();
    return task_->runs;
  }
  std::string change(const std::string& assignment) {
    return task_->processInput("CHANGE " + assignment, 100, "TEST");
  }

  support::ConfigurationRoot root_;
  std::unique_ptr<ScheduledTask> task_;
};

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

TEST_F(PresetTaskTest, OncePerDayAtMidnightNotOnTheStartDay) {
  make("00:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 9, 0));
  EXPECT_EQ(0, sliceAt(at(kMonday, 12, 0)));
  EXPECT_EQ(0, sliceAt(at(kMonday, 23, 59)));
  EXPECT_EQ(1, sliceAt(at(kTuesday, 0, 0, 10)));
  EXPECT_EQ(1, sliceAt(at(kTuesday, 9, 0)));
}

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
  EXPECT_EQ(0, sliceAt(at(kMonday, 6, 10)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 11, 0, 30)));
}

TEST_F(PresetTaskTest, EverySixHoursMidnightIsMadeUpBeforeSix) {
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
  make("00:00", "ALWAYS", "EVERY DAY", at(kMonday, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    ASSERT_EQ("OK", change(std::string("ACTION DAY OF WEEK=") + c.days));
    std::string ran;
    for (int day = 0; day < 7; ++day) {
      const int before = task_->runs;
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
  EXPECT_EQ(3, sliceAt(at(kMonday, 8, 0, 2)));
  EXPECT_EQ(constructed, task_->lastProcessed());
}

TEST_F(PresetTaskTest, EarlierActionTimeDuringTheDayRunsAtTheNextSlice) {
  make("10:00", "ONCE PER DAY", "EVERY DAY", at(kMonday, 0, 30));
  EXPECT_EQ(0, sliceAt(at(kMonday, 9, 0)));
  ASSERT_EQ("OK", change("ACTION TIME=08:00"));
  EXPECT_EQ(8u, task_->hour());
  EXPECT_EQ(1, sliceAt(at(kMonday, 9, 0, 1)));
  EXPECT_EQ(1, sliceAt(at(kMonday, 10, 0, 30)));
}

TEST_F(PresetTaskTest, ActionTimeIsValidated) {
  struct Case {
    const char* value;
    const char* reason;
  };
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
  EXPECT_EQ(0u, task_->hour());

  // With a leading blank (which a command line would strip) it reads as 09:30.
  EXPECT_EQ("OK", task_->modifyParameter("ACTION TIME", " 9:30", true));
  EXPECT_EQ(9u, task_->hour());
  EXPECT_EQ(30u, task_->minute());
}

TEST_F(PresetTaskTest, FinestFrequencyLimitsTheChoices) {
  make("00:00", "EVERY HOUR", "EVERY DAY", at(kMonday, 0, 0), 1);
  const auto* frequency =
      dynamic_cast<const DCPredefinedParameter*>(task_->parameter("ACTION FREQUENCY"));
  ASSERT_NE(nullptr, frequency);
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
  EXPECT_EQ(1, sliceAt(at(kMonday, 12, 0, 10)));
}

}  // namespace
