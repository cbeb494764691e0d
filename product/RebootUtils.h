#ifndef PRODUCT_REBOOTUTILS_H
#define PRODUCT_REBOOTUTILS_H

// Asks a computer on the network, or this one, to shut down or restart, or to cancel a
// shutdown it has scheduled. The request is an external command (ssh and the system's
// shutdown, or the program named by KELVARA_SHUTDOWN_COMMAND; see
// platform/ShutdownRequest.h for the exact argument vectors), run without a shell and
// waited for at most kTimeout.
//
// Machine names may be given in the UNC form: two leading backslashes are removed
// before the name is used. Null or empty means this computer.
//
// Failures are thrown as std::runtime_error with the text
// "%s: ErrorCode %d %s" (the failed call, the error code, the activity):
//   "InitiateSystemShutdown(): ErrorCode N Performing remote reboot"
//   "AbortSystemShutdown(): ErrorCode N Aborting shutdown"
// where N is the command's non-zero exit status; 128 plus the signal number when a
// signal ended it; the error number when it could not be started (2: no such program);
// 110 (ETIMEDOUT) when it was still running after kTimeout and was ended; 125
// (ECANCELED) when the cancellation check stopped it. A refused machine name (one that
// begins with "-", or holds blanks or control characters) throws
// "invalid computer name NAME: REASON" before anything runs.
//
// Linux has no shutdown privilege to enable in the calling process: whether the
// request is allowed is decided by the account ssh logs in with, or by the local
// shutdown command, so there are no privilege steps and no errors of theirs.
//
// Threads: no state; several threads may make requests at the same time. A request
// blocks the calling thread until the command has ended.

#include <chrono>
#include <functional>

namespace Zedazuvo {

class RebootUtils {
 public:
  static constexpr std::chrono::milliseconds kTimeout{60000};

  RebootUtils() = default;
  ~RebootUtils() = default;

  // reboot nonzero: restart after shutting down; force nonzero: close applications even
  // with unsaved changes (only the program of KELVARA_SHUTDOWN_COMMAND can act on it);
  // message: shown to the users during the delay (null: none); delay in seconds.
  // cancelled: asked while the command runs (at least every 100 ms); true ends it.
  static void remoteShutdown(int reboot, int force, const char* machineName,
                             const char* message, unsigned long delay,
                             const std::function<bool()>& cancelled = {});
  // Cancels a shutdown scheduled on the computer.
  static void abortShutdown(const char* machineName,
                            const std::function<bool()>& cancelled = {});
};

}  // namespace Zedazuvo

#endif  // PRODUCT_REBOOTUTILS_H
