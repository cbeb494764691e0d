#include "product/RebootUtils.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ExternalCommand.h"
#include "platform/ShutdownRequest.h"
#include "platform/Strings.h"

namespace Zedazuvo {

namespace {

using Tessam::ExternalCommand;

// The machine name without the two backslashes of the UNC form; "" for null.
std::string hostOf(const char* machineName) {
  if (machineName == nullptr) return {};
  std::string host = machineName;
  if (Tessam::startsWith(host, "\\\\")) host.erase(0, 2);
  return host;
}

// Runs the command; throws "CALL: ErrorCode N ACTIVITY" unless it exits with status 0.
void runRequest(const std::vector<std::string>& arguments,
                const std::function<bool()>& cancelled, const char* call,
                const char* activity) {
  int code = 0;
  try {
    const ExternalCommand::Result result = ExternalCommand(arguments)
                                               .setTimeout(RebootUtils::kTimeout)
                                               .setCancellation(cancelled)
                                               .run();
    switch (result.ending) {
      case ExternalCommand::Ending::kExited:
        code = result.value;
        break;
      case ExternalCommand::Ending::kSignalled:
        code = 128 + result.value;  // as a shell reports it
        break;
      case ExternalCommand::Ending::kTimedOut:
        code = ETIMEDOUT;
        break;
      case ExternalCommand::Ending::kCancelled:
        code = ECANCELED;
        break;
    }
  } catch (const std::system_error& error) {
    code = error.code().value();  // not started (ENOENT: no such program), or not waited for
  }
  if (code != 0) throw std::runtime_error(Tessam::format("%s: ErrorCode %d %s", call, code, activity));
}

}  // namespace

void RebootUtils::remoteShutdown(int reboot, int force, const char* machineName,
                                 const char* message, unsigned long delay,
                                 const std::function<bool()>& cancelled) {
  Tessam::ShutdownRequest request;
  request.host = hostOf(machineName);
  request.reboot = reboot != 0;
  request.force = force != 0;
  request.delaySeconds = delay;
  if (message != nullptr) request.message = message;
  // A refused name throws here, before anything runs, with its own text.
  const std::vector<std::string> command = Tessam::shutdownCommand(request);
  runRequest(command, cancelled, "InitiateSystemShutdown()", "Performing remote reboot");
}

void RebootUtils::abortShutdown(const char* machineName, const std::function<bool()>& cancelled) {
  const std::vector<std::string> command = Tessam::abortShutdownCommand(hostOf(machineName));
  runRequest(command, cancelled, "AbortSystemShutdown()", "Aborting shutdown");
}

}  // namespace Zedazuvo
