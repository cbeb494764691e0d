#ifndef SOURCE_LOGGING_DAYCHANGE_H
#define SOURCE_LOGGING_DAYCHANGE_H

// The day check that both daily logs make before each line, under their own lock.

#include <cstdint>
#include <exception>

namespace Application {

// When today differs from currentDay (the day of the open file's lines), calls
// setAside(), which moves the file to its archive and sets currentDay once the move has
// succeeded, then sets currentDay to today. A failure is swallowed: answers true when the
// move itself failed (currentDay unchanged, so the next line tries again), false when
// only the new file is missing after a successful move (the caller opens it) or when
// nothing had to be done.
template <typename SetAside>
bool setAsideAtNewDay(std::uint32_t& currentDay, std::uint32_t today, SetAside&& setAside) {
  if (today == currentDay) return false;
  const std::uint32_t dayBefore = currentDay;
  try {
    setAside();
    currentDay = today;
  } catch (const std::exception&) {
    return currentDay == dayBefore;
  }
  return false;
}

}  // namespace Application

#endif  // SOURCE_LOGGING_DAYCHANGE_H
