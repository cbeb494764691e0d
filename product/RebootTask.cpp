/*
 * Binds five parameters to members, checks the computer name when it is set, and sends one
 * shutdown request per time slice. scheduledTimeSlice() first takes local copies of the settings
 * and works with those, so a change made during a request does not affect that request. Exceptions
 * from the request are logged there and not passed on to the caller.
 */
#include "product/RebootTask.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "platform/ShutdownRequest.h"
#include "platform/Strings.h"
#include "product/RebootUtils.h"

namespace Zedazuvo {

using Application::DCParameter;

namespace {

constexpr const char* kUncPrefix = "\\\\";

}  // namespace

RebootTask::RebootTask(const Application::KeyLocation& location, Application::DCObject* owner,
                       const std::string& name)
    : PresetTask(location, owner, name, false, 2, 1) {}

RebootTask& RebootTask::initialize() {
  PresetTask::initialize();
  const char* const noDefault = nullptr;
  // Each parameter is given the address of the member that scheduledTimeSlice() later reads, so
  // these members must stay in place as long as the parameters exist.
  addParameter(std::make_unique<DCParameter>(
      kRemoteComputerName, Application::String, &remoteComputerName_, mutableKeyLocation(),
      "the name or IP address of computer to be rebooted or shut down", noDefault,
      DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kRebootAfterShutdown, Application::Boolean, &rebootAfterShutdown_, mutableKeyLocation(),
      "If computer should be rebooted after it's shut down", noDefault,
      DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kForceApplicationsToClose, Application::Boolean, &forceApplicationsToClose_,
      mutableKeyLocation(), "If applications with unsaved changes are to be forcibly closed",
      noDefault, DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kMessageToDisplay, Application::String, &messageToDisplay_, mutableKeyLocation(),
      "the text displayed on remote computer before rebooting", noDefault,
      DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kRebootDelay, Application::Unsigned, &rebootDelay_, mutableKeyLocation(),
      "Delay in seconds between displaying message box on remote computer and actual shutdown",
      noDefault, DCParameter::kOperatorChangeable));
  return *this;
}

bool RebootTask::canRename() const { return true; }

std::string RebootTask::verifyParameter(const DCParameter& parameter, const std::string& value) {
  if (parameter.name() == kRemoteComputerName) {
    std::string_view host = value;
    // The name is checked without its UNC prefix, so \\PC1 and PC1 are both judged as PC1. Only
    // the view is shortened; value reaches the base check unchanged.
    if (Tessam::startsWith(host, kUncPrefix)) host.remove_prefix(2);
    const std::string reason = Tessam::computerNameRefusal(host);
    // An empty reason means the name is acceptable. Otherwise the text is returned as the refusal,
    // and the base check is not reached.
    if (!reason.empty()) return "the computer name " + reason;
  }
  return PresetTask::verifyParameter(parameter, value);
}

RebootTask& RebootTask::scheduledTimeSlice() {
  std::string machineName;
  std::string message;
  {
    // Copied, and let go before the request: it may take a minute.
    std::lock_guard<std::mutex> guard(parameterLock());
    machineName = remoteComputerName_;
    message = messageToDisplay_;
  }
  // PC1 becomes \\PC1, while \\PC1 and an empty name stay as they are. remoteShutdown() takes the
  // prefix off again, so it is the log messages below that show it.
  if (!machineName.empty() && !Tessam::startsWith(machineName, kUncPrefix)) {
    machineName = kUncPrefix + machineName;
  }
  const std::uint32_t configuredDelay = rebootDelay_.load(std::memory_order_relaxed);
  // A configured 0 becomes 1; 30 stays 30.
  const unsigned long delay = configuredDelay == 0 ? 1 : configuredDelay;
  // Read once, so that the notice after the request names the action that was asked for, even if
  // the parameter changes meanwhile.
  const bool reboot = rebootAfterShutdown_.load(std::memory_order_relaxed);
  const bool force = forceApplicationsToClose_.load(std::memory_order_relaxed);
  try {
    // The character pointers refer to local strings, which outlive this blocking call. The last
    // argument lets a stop request end the wait.
    RebootUtils::remoteShutdown(reboot, force, machineName.c_str(),
                                message.empty() ? nullptr : message.c_str(), delay,
                                [this] { return isStopRequested(); });
  } catch (const std::exception& error) {
    // A command that cannot be started, times out, is cancelled or exits with a status other than
    // 0 ends up here. Returning at once keeps the success notices from being written.
    logSysError(Application::kFailureLevel, "Error %s while rebooting computer %s", error.what(),
                machineName.c_str());
    return *this;
  }
  if (reboot) {
    logSysError(Application::kNoticeLevel, "Remote computer %s has been rebooted.",
                machineName.c_str());
  } else {
    logSysError(Application::kNoticeLevel, "Remote computer %s has been shut down.",
                machineName.c_str());
  }
  return *this;
}

}  // namespace Zedazuvo
