#ifndef SOURCE_THREADS_PRESETTASK_H
#define SOURCE_THREADS_PRESETTASK_H

// A task that works at configured moments of the day instead of on every time slice.
// "ACTION TIME" (HH:MM), "ACTION DAY OF WEEK" and "ACTION FREQUENCY" give the moments:
// the hours congruent to the action hour modulo the frequency, at the action minute, on
// the matching days ("EVERY 8 HOURS" at 10:00 runs at 02:00, 10:00 and 18:00). On each
// time slice the task calls scheduledTimeSlice() once for the moment of the current
// block of hours when that moment has passed and lies after the last run
// (lastProcessed). A moment with no slice before its block ends is not made up; moments
// before the task was constructed are not run. With "ALWAYS" every slice of a matching
// day runs it.
//
// The clock set back: when a slice finds lastProcessed in the future, lastProcessed
// becomes the current time before anything is decided. So the schedule goes on from the
// new time at once instead of staying silent until the clock catches up with the old
// one (possibly days); the price is that a moment that had already run before the clock
// went back over it runs again when it comes round.
//
// Changes of summer time are no setting back: moments and the last run are compared as
// real instants (UTC, found through the local time zone), with the local moment kept
// beside. So, when the clock goes back an hour in autumn, a moment in the repeated hour
// runs once, in the first pass; only an "EVERY HOUR" block lies wholly in the repeated
// hour, and its second pass is an hour of its own with its own run (one run per real
// hour). When the clock jumps an hour forward in spring, a moment in the skipped hour
// counts as passed at the jump and runs at the first slice after it (a daily 02:30 at
// 03:00), as long as its block goes on after the jump; an "EVERY HOUR" block in the
// skipped hour never comes, and there is no real hour to run in. Readings of the
// repeated hour are taken as the pass that continues from the previous slice.
//
// Threads: timeSlice() and scheduledTimeSlice() run on the owning worker's thread, which
// alone touches lastProcessed; the parsed schedule (hour, minute, day code, frequency)
// is changed by commands meanwhile and read by the worker: atomics.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/TimeStamp.h"
#include "threads/DCTask.h"

namespace Application {

class PresetTask : public DCTask {
 public:
  static constexpr const char* kActionTimeName = "ACTION TIME";
  static constexpr const char* kActionDayName = "ACTION DAY OF WEEK";
  static constexpr const char* kActionFrequencyName = "ACTION FREQUENCY";
  static constexpr const char* kBadTimeFormat = "Invalid key format. Should be HH:MM";
  static constexpr const char* kBadHour = "Invalid hour format. Should be number from 00 to 23";
  static constexpr const char* kBadMinute = "Invalid minute format. Should be number from 00 to 59";

  // finestFrequency: the fewest hours between runs that the subclass allows (0 offers
  // "ALWAYS", 1 starts at "EVERY HOUR"). lastProcessed starts at the current time.
  PresetTask(const KeyLocation& location, DCObject* owner, const std::string& name,
             bool autoDelete, std::uint32_t properties, std::uint32_t finestFrequency);

  // DCTask::initialize, then "ACTION TIME" (default "00:00"), "ACTION DAY OF WEEK" and
  // "ACTION FREQUENCY" (both without default), all runtime-changeable.
  PresetTask& initialize() override;
  // Parses the schedule parameters into hour, minute, day code and frequency; an
  // unknown day or frequency text leaves the old value. Then the task's behaviour.
  PresetTask& parameterModified(DCParameter& parameter) override;
  // The task's checks, then for "ACTION TIME": "??:??", an hour below 24 and a minute
  // below 60 (each stripped, digits only), else the kBad... texts.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  // The schedule: calls scheduledTimeSlice() when a moment is due. An exception from it
  // passes to the worker after lastProcessed has been set, so it is not repeated.
  PresetTask& timeSlice() override;

  // One scheduled run of the subclass's work, on the worker's thread.
  virtual PresetTask& scheduledTimeSlice() = 0;

  std::uint32_t hour() const { return hour_.load(std::memory_order_relaxed); }
  std::uint32_t minute() const { return minute_.load(std::memory_order_relaxed); }
  // 1 every day, 2 weekdays, 3 weekends, 4 Monday ... 10 Sunday; 0 until set.
  std::uint32_t dayCode() const { return dayCode_.load(std::memory_order_relaxed); }
  // Hours between moments; 0 means every slice ("ALWAYS").
  std::uint32_t frequencyHours() const { return frequencyHours_.load(std::memory_order_relaxed); }
  std::uint32_t finestFrequency() const { return finestFrequency_; }
  // The moment of the last run (local time). Read it on the worker's thread, or while
  // the task is not attached.
  const Tessam::TimeStamp& lastProcessed() const { return lastProcessed_; }

 private:
  std::string actionTime_;       // under parameterLock()
  std::string actionDayOfWeek_;  // under parameterLock()
  std::string actionFrequency_;  // under parameterLock()
  std::atomic<std::uint32_t> hour_{0};
  std::atomic<std::uint32_t> minute_{0};
  std::atomic<std::uint32_t> dayCode_{0};
  std::atomic<std::uint32_t> frequencyHours_{0};
  Tessam::TimeStamp lastProcessed_;  // the worker's thread only
  // The worker's thread only: lastProcessed_ as a real instant (milliseconds since 1970
  // UTC), which does not repeat when summer time ends; and the clock's readings of the
  // slices, followed through the repeated hour.
  std::int64_t lastProcessedReal_ = 0;
  Tessam::RealTimeFollower clock_;
  const std::uint32_t finestFrequency_;
};

}  // namespace Application

#endif  // SOURCE_THREADS_PRESETTASK_H
