#include "platform/ServiceSystemd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"
#include "platform/ServiceCommandLine.h"

extern char** environ;

namespace Tessam {

namespace {

// Runs the program (found through PATH) with the arguments (no shell) and returns
// what it printed. A non-zero exit throws with the program's last line of output.
std::string runProgram(const char* program, const std::vector<std::string>& arguments) {
  std::string command = program;
  for (const std::string& argument : arguments) command += " " + argument;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot run " + command);
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    throw std::system_error(spawned, std::generic_category(), "cannot run " + command);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot run " + command);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string last = text;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    const std::size_t lineStart = last.rfind('\n');
    if (lineStart != std::string::npos) last = last.substr(lineStart + 1);
    throw std::runtime_error(command + " failed: " +
                             (last.empty() ? "exit status " + std::to_string(WEXITSTATUS(status))
                                           : last));
  }
  return text;
}

std::string runSystemctl(const std::vector<std::string>& arguments) {
  return runProgram("systemctl", arguments);
}

// systemd expands %-specifiers and $-variables in these lines; doubling keeps the
// text literal.
std::string escapeSpecifiers(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%' || c == '$') escaped += c;
    escaped += c;
  }
  return escaped;
}

// One word of ExecStart=: quoted (with C-style escapes) when it holds anything that
// systemd would split at or interpret.
std::string execWord(const std::string& word) {
  std::string text = escapeSpecifiers(word);
  const bool plain = !text.empty() && text != ";" &&
                     text.find_first_of(" \t\"'\\") == std::string::npos;
  if (plain) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

struct UnitState {
  std::string activeState;
  int mainPid = 0;
  std::string invocation;  // the id of the unit's last run; empty when systemd has none
};

UnitState showUnit(const std::string& unit) {
  const std::string text =
      runSystemctl({"show", "-p", "ActiveState", "-p", "MainPID", "-p", "InvocationID", unit});
  UnitState state;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("ActiveState=", 0) == 0) state.activeState = line.substr(12);
    if (line.rfind("MainPID=", 0) == 0) state.mainPid = std::atoi(line.c_str() + 8);
    if (line.rfind("InvocationID=", 0) == 0) state.invocation = line.substr(13);
    start = end + 1;
  }
  return state;
}

ServiceStatus statusOf(const UnitState& unit) {
  ServiceStatus status;
  if (unit.activeState == "active" || unit.activeState == "reloading") {
    status.currentState = kServiceRunning;
    status.controlsAccepted = kServiceAcceptStop;
  } else if (unit.activeState == "activating") {
    status.currentState = kServiceStartPending;
  } else if (unit.activeState == "deactivating") {
    status.currentState = kServiceStopPending;
  } else if (unit.activeState == "failed") {
    status.win32ExitCode = 1067;  // the process ended unexpectedly
  }
  return status;
}

// The last line that the unit's last run wrote: the service host writes the reason of
// a failed start-up to its standard error, which systemd keeps in the journal. Empty
// when the journal cannot be read (it needs root or the group systemd-journal).
std::string lastJournalLine(const std::string& invocation) {
  if (invocation.empty()) return "";
  std::string text;
  try {
    text = runProgram("journalctl", {"--no-pager", "--quiet", "--output=cat", "--lines=1",
                                     "_SYSTEMD_INVOCATION_ID=" + invocation});
  } catch (const std::exception&) {
    return "";
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t lineStart = text.rfind('\n');
  return lineStart == std::string::npos ? text : text.substr(lineStart + 1);
}

}  // namespace

ServiceSystemd::ServiceSystemd(const std::string& unitDirectory) : unitDirectory_(unitDirectory) {}

bool ServiceSystemd::isRunningInit() { return directoryExists("/run/systemd/system"); }

std::string ServiceSystemd::unitName(const std::string& serviceName) {
  std::string unit;
  for (const char c : serviceName) {
    unit += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return unit + ".service";
}

std::string ServiceSystemd::unitText(const std::string& displayName,
                                     const std::string& commandLine) {
  std::string exec;
  for (const std::string& word : splitServiceCommandLine(commandLine)) {
    if (!exec.empty()) exec += ' ';
    exec += execWord(word);
  }
  return "[Unit]\n"
         "Description=" + escapeSpecifiers(displayName) + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + exec + "\n"
         "KillSignal=SIGTERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceSystemd::unitPath(const std::string& serviceName) const {
  return joinPath(unitDirectory_, unitName(serviceName));
}

void ServiceSystemd::createService(const std::string& name, const std::string& displayName,
                                   std::uint32_t startType, const std::string& commandLine) {
  checkDefinition(name, displayName, startType, commandLine);
  const std::string path = unitPath(name);
  if (pathExists(path)) throw std::runtime_error("service " + name + " is installed already");
  // A unit file is read by systemd and by anyone inspecting the system: 0644, as units are.
  writeFileDurably(path, unitText(displayName, commandLine), 0644);
  try {
    runSystemctl({"daemon-reload"});
    if (startType == kServiceAutoStart) runSystemctl({"enable", unitName(name)});
  } catch (...) {
    // Half an installation helps nobody: the unit goes again, and the error is told.
    ::unlink(path.c_str());
    throw;
  }
}

bool ServiceSystemd::isInstalled(const std::string& name) {
  checkName(name);
  return fileExists(unitPath(name));
}

void ServiceSystemd::startService(const std::string& name,
                                  const std::vector<std::string>& arguments) {
  if (!isInstalled(name)) throwNotInstalled(name);
  if (!arguments.empty()) {
    throw std::invalid_argument("service " + name + " cannot be given start arguments by systemd");
  }
  if (statusOf(showUnit(unitName(name))).currentState != kServiceStopped) {
    throw std::runtime_error("service " + name + " is already running");
  }
  runSystemctl({"start", unitName(name)});
}

void ServiceSystemd::stopService(const std::string& name) {
  if (!isInstalled(name)) throwNotInstalled(name);
  if (statusOf(showUnit(unitName(name))).currentState == kServiceStopped) {
    throw std::runtime_error("service " + name + " is not running");
  }
  runSystemctl({"stop", "--no-block", unitName(name)});
}

ServiceReport ServiceSystemd::queryReport(const std::string& name) {
  if (!isInstalled(name)) throwNotInstalled(name);
  const UnitState unit = showUnit(unitName(name));
  ServiceReport report;
  report.status = statusOf(unit);
  // A unit of type notify becomes active once the service has said READY=1, that is
  // once its application has initialised.
  report.ready = report.status.currentState == kServiceRunning;
  if (unit.activeState == "failed") {
    report.reason = lastJournalLine(unit.invocation);
    if (report.reason.empty()) report.reason = "see journalctl -u " + unitName(name);
  }
  return report;
}

int ServiceSystemd::processId(const std::string& name) {
  if (!isInstalled(name)) throwNotInstalled(name);
  return showUnit(unitName(name)).mainPid;
}

void ServiceSystemd::deleteService(const std::string& name) {
  if (!isInstalled(name)) throwNotInstalled(name);
  if (statusOf(showUnit(unitName(name))).currentState != kServiceStopped) {
    throw std::runtime_error("cannot delete service " + name + ": it is running");
  }
  runSystemctl({"disable", unitName(name)});
  deleteFile(unitPath(name));
  runSystemctl({"daemon-reload"});
}

void ServiceSystemd::checkCanRun(const std::string& name) { checkName(name); }

std::string ServiceSystemd::notification(const ServiceReport& report) {
  std::string message;
  if (report.ready && report.status.currentState == kServiceRunning) message += "READY=1\n";
  if (report.status.currentState == kServiceStopPending) message += "STOPPING=1\n";
  if (!report.reason.empty()) {
    std::string reason = report.reason;  // one line: a line feed would end the field
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    message += "STATUS=" + reason + "\n";
  }
  return message;
}

void ServiceSystemd::reportStatus(const std::string& name, const ServiceReport& report) {
  checkName(name);
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || socketName[0] == '\0') return;
  const std::string message = notification(report);
  if (message.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketName;
  if (path.size() >= sizeof address.sun_path) return;  // no such socket can exist
  std::copy(path.begin(), path.end(), address.sun_path);
  // A name beginning with "@" lies in the abstract namespace: a leading NUL byte there.
  if (path[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // systemd learns the state from the unit otherwise (active, failed); nothing to report.
  (void)::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
}

}  // namespace Tessam
