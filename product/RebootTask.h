#ifndef PRODUCT_REBOOTTASK_H
#define PRODUCT_REBOOTTASK_H

// A scheduled task that asks one computer to shut down or restart each time its
// schedule ("ACTION TIME", "ACTION FREQUENCY", "ACTION DAY OF WEEK" of PresetTask) comes
// due, with a message shown there during the delay. The zedazuvo manager creates one
// per section of the profile "ZEDAZUVOS".
//
// Parameters, in this order, all without default and changeable at run time:
//   "REMOTE COMPUTER NAME"         the computer, by name or address (empty: this one)
//   "REBOOT AFTER SHUTDOWN"        YES: restart, NO: stay down
//   "FORCE APPLICATIONS TO CLOSE"  YES: even applications with unsaved changes
//   "MESSAGE TO DISPLAY"           shown on the computer before it goes down
//   "REBOOT DELAY"                 seconds between the message and the shutdown
// A computer name that begins with "-" (after two leading backslashes, if any) or holds
// blanks or control characters is refused when it is set, so MODIFY answers an error
// at once instead of each run failing.
//
// A run passes the name in the UNC form (two backslashes in front unless it has them or
// is empty), a delay of 0 as 1 second and an empty message as none to
// RebootUtils::remoteShutdown, then logs "Remote computer %s has been rebooted." or
// "... has been shut down." at level 30, or "Error %s while rebooting computer %s" at
// level 20 when the request failed. It does not wait for the computer to go down; a
// failure changes nothing, and the next due time tries again.
//
// Threads: scheduledTimeSlice() runs on the owning worker and blocks it while the
// request runs (at most RebootUtils::kTimeout); a stop request of the task (its removal,
// its worker stopping) ends the request early, as a failure. The text parameters are
// copied under parameterLock() at the start of a run; the others are atomics.

#include <atomic>
#include <cstdint>
#include <string>

#include "threads/PresetTask.h"

namespace Zedazuvo {

class RebootTask : public Application::PresetTask {
 public:
  static constexpr const char* kRemoteComputerName = "REMOTE COMPUTER NAME";
  static constexpr const char* kRebootAfterShutdown = "REBOOT AFTER SHUTDOWN";
  static constexpr const char* kForceApplicationsToClose = "FORCE APPLICATIONS TO CLOSE";
  static constexpr const char* kMessageToDisplay = "MESSAGE TO DISPLAY";
  static constexpr const char* kRebootDelay = "REBOOT DELAY";

  // owner: not owned. Not auto-deleted, visible, runs at most hourly.
  RebootTask(const Application::KeyLocation& location, Application::DCObject* owner,
             const std::string& name);

  // PresetTask::initialize, then the five parameters above.
  RebootTask& initialize() override;
  bool canRename() const override;
  // Refuses a bad "REMOTE COMPUTER NAME" (see above), then PresetTask's checks.
  std::string verifyParameter(const Application::DCParameter& parameter,
                              const std::string& value) override;
  // One shutdown request, logged.
  RebootTask& scheduledTimeSlice() override;

 private:
  std::string remoteComputerName_;  // under parameterLock()
  std::atomic<bool> rebootAfterShutdown_{false};
  std::atomic<bool> forceApplicationsToClose_{false};
  std::string messageToDisplay_;  // under parameterLock()
  std::atomic<std::uint32_t> rebootDelay_{0};
};

}  // namespace Zedazuvo

#endif  // PRODUCT_REBOOTTASK_H
