#ifndef PLATFORM_SERVICESTATUS_H
#define PLATFORM_SERVICESTATUS_H

// The status record of a service, field for field the one the service host was
// designed around (service type, current state, controls accepted, exit codes,
// check point, wait hint), with the designed values of its constants.

#include <cstdint>
#include <string>

namespace Tessam {

// Service type.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 16;
// Current state.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
// Controls accepted (bits) and control codes.
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceControlStop = 1;
// Start types.
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;

struct ServiceStatus {
  std::uint32_t serviceType = kServiceWin32OwnProcess;
  std::uint32_t currentState = kServiceStopped;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// What a service process reports about itself: the status record, and beyond it
// whether its start-up is complete and why it ended.
struct ServiceReport {
  ServiceStatus status;
  // The start-up is complete: the service does its work. A service may report running
  // before that (the service host does, while its application initialises); whoever
  // starts it waits for running and ready.
  bool ready = false;
  // Why the service stopped or could not start, in one line; empty when it said nothing.
  std::string reason;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICESTATUS_H
