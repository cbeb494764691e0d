#ifndef PLATFORM_SHUTDOWNREQUEST_H
#define PLATFORM_SHUTDOWNREQUEST_H

// The command that asks a computer to shut down or restart, or to cancel a shutdown it
// has scheduled, as an argument vector for ExternalCommand (no shell on this side).
//
// Which command:
// - When the environment variable KELVARA_SHUTDOWN_COMMAND is set and not empty, that
//   program takes every request, for other computers and for this one alike. A request
//   runs it with exactly five arguments:
//     host ("" for this computer), reboot "1"/"0", force "1"/"0",
//     delay in seconds (decimal), message ("" when there is none)
//   and a cancellation with two:
//     host, "ABORT"
//   The program decides what to do; its exit status 0 means done.
// - Otherwise, for another computer, ssh runs the system's shutdown there:
//     ssh -o BatchMode=yes -o ConnectTimeout=20 -- HOST shutdown -r|-h WHEN 'MESSAGE'
//     ssh -o BatchMode=yes -o ConnectTimeout=20 -- HOST shutdown -c
//   ssh hands the remote shell the words after HOST joined by blanks, so the message is
//   quoted for a POSIX shell (the remote login shell must be one); every other word is
//   fixed text. BatchMode never asks for a password: the account needs a key.
// - Otherwise, for this computer, shutdown is run directly, the message as one argument:
//     shutdown -r|-h WHEN MESSAGE
//     shutdown -c
// WHEN is "+N", N the delay rounded up to whole minutes (the system's shutdown counts in
// minutes), or "now" for a delay of 0. The message word is left out when there is no
// message (none or empty). A message that begins with "-" is preceded by "--", so that
// shutdown takes it as the message and not as an option.
//
// The force flag ("close applications even with unsaved changes") has no counterpart in
// the system's shutdown, which always ends every process: only the program of
// KELVARA_SHUTDOWN_COMMAND receives it.
//
// Host names: a name that begins with "-" (ssh would take it as an option) or holds
// blanks or control characters is refused before anything runs. On the ssh path the
// name is also limited to letters, digits and ". - _ : @ [ ] %" (a user, a host name, an
// IPv4 or bracketed IPv6 address): ssh may pass the name to a shell of its own (a
// ProxyCommand of the ssh configuration), so no shell character may reach it.
//
// All functions are safe from any thread; the environment is read at each call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tessam {

inline constexpr const char* kShutdownCommandVariable = "KELVARA_SHUTDOWN_COMMAND";

struct ShutdownRequest {
  std::string host;  // without leading backslashes; empty: this computer
  bool reboot = false;
  bool force = false;
  unsigned long delaySeconds = 0;
  std::optional<std::string> message;  // none: no message
};

// Empty when the name may be given to a shutdown request (any command), otherwise the
// reason: "must not begin with '-'", "must not hold blanks or control characters".
std::string computerNameRefusal(std::string_view host);

// The argument vector (the program first) that carries out the request. Throws
// std::runtime_error "invalid computer name NAME: REASON" for a refused host.
std::vector<std::string> shutdownCommand(const ShutdownRequest& request);
// The same for cancelling a scheduled shutdown on the host ("" for this computer).
std::vector<std::string> abortShutdownCommand(const std::string& host);

// The text as one word of a POSIX shell command line: in single quotes, each single
// quote written as '\'' ; everything else, line feeds included, stays as it is.
std::string quoteForShell(std::string_view text);

}  // namespace Tessam

#endif  // PLATFORM_SHUTDOWNREQUEST_H
