#include "platform/ShutdownRequest.h"

#include <cstdlib>
#include <stdexcept>

namespace Tessam {

namespace {

const std::vector<std::string> kSsh = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=20",
                                       "--"};

// The program of KELVARA_SHUTDOWN_COMMAND, or "" when it is unset or empty.
std::string customProgram() {
  const char* value = std::getenv(kShutdownCommandVariable);
  return value != nullptr ? std::string(value) : std::string();
}

bool isSshNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-_:@[]%").find(c) != std::string_view::npos;
}

// Throws "invalid computer name NAME: REASON" unless the name may be used; `viaSsh`
// adds the limits of the ssh path.
void checkHost(const std::string& host, bool viaSsh) {
  std::string reason = computerNameRefusal(host);
  if (reason.empty() && viaSsh) {
    for (const char c : host) {
      if (!isSshNameCharacter(c)) {
        reason = std::string("'") + c + "' is not allowed in a name given to ssh";
        break;
      }
    }
  }
  if (!reason.empty()) throw std::runtime_error("invalid computer name " + host + ": " + reason);
}

// "now", or "+N" with N the delay in whole minutes, rounded up.
std::string when(unsigned long delaySeconds) {
  if (delaySeconds == 0) return "now";
  const unsigned long minutes = delaySeconds / 60 + (delaySeconds % 60 != 0 ? 1 : 0);
  return "+" + std::to_string(minutes);
}

}  // namespace

std::string computerNameRefusal(std::string_view host) {
  if (!host.empty() && host.front() == '-') return "must not begin with '-'";
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) return "must not hold blanks or control characters";
  }
  return {};
}

std::vector<std::string> shutdownCommand(const ShutdownRequest& request) {
  const std::string program = customProgram();
  const std::string message = request.message.value_or("");
  if (!program.empty()) {
    checkHost(request.host, false);
    return {program,
            request.host,
            request.reboot ? "1" : "0",
            request.force ? "1" : "0",
            std::to_string(request.delaySeconds),
            message};
  }
  const bool remote = !request.host.empty();
  checkHost(request.host, remote);
  std::vector<std::string> command;
  if (remote) {
    command = kSsh;
    command.push_back(request.host);
  }
  command.push_back("shutdown");
  command.push_back(request.reboot ? "-r" : "-h");
  command.push_back(when(request.delaySeconds));
  if (!message.empty()) {
    // The message is the last argument; getopt would still read one that begins with
    // "-" as options ("-c" cancels, "-k" only warns).
    if (message.front() == '-') command.push_back("--");
    // Remotely ssh joins the words for the remote shell: only the message is not fixed
    // text, and quoted it stays one word, taken literally.
    command.push_back(remote ? quoteForShell(message) : message);
  }
  return command;
}

std::vector<std::string> abortShutdownCommand(const std::string& host) {
  const std::string program = customProgram();
  if (!program.empty()) {
    checkHost(host, false);
    return {program, host, "ABORT"};
  }
  const bool remote = !host.empty();
  checkHost(host, remote);
  std::vector<std::string> command;
  if (remote) {
    command = kSsh;
    command.push_back(host);
  }
  command.push_back("shutdown");
  command.push_back("-c");
  return command;
}

std::string quoteForShell(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace Tessam
