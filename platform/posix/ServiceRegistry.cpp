#include "platform/ServiceRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"
#include "platform/ServiceCommandLine.h"
#include "platform/posix/Descriptor.h"

extern char** environ;

namespace Tessam {

namespace {

const char* const kRecordSuffix = ".service";
const char* const kStatusSuffix = ".status";

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

using posix::Descriptor;

// The file's contents; false when it does not exist.
bool readFile(const std::string& path, std::string& contents) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return false;
    throwErrno(err, "cannot read " + path);
  }
  contents.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      throwErrno(err, "cannot read " + path);
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

// Lines "KEY = VALUE"; the value runs to the line end exactly as written.
std::map<std::string, std::string> parseFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t separator = line.find(" = ");
    if (separator != std::string::npos) {
      fields[line.substr(0, separator)] = line.substr(separator + 3);
    }
    start = end + 1;
  }
  return fields;
}

template <typename Number>
Number numberField(const std::map<std::string, std::string>& fields, const char* key,
                   const std::string& path) {
  const auto found = fields.find(key);
  if (found == fields.end()) return Number{};
  Number value{};
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::runtime_error("damaged service file " + path + ": bad " + key + " \"" + text + "\"");
  }
  return value;
}

// What the status file holds: the record, the service's readiness and reason, and the
// process it speaks of. The start time (clock ticks after boot, from /proc) tells that
// process from a later one that got the same id.
struct StoredStatus {
  ServiceStatus status;
  bool ready = false;
  std::string reason;
  int processId = 0;
  unsigned long long processStart = 0;
};

StoredStatus readStatus(const std::string& path) {
  StoredStatus stored;
  std::string text;
  if (!readFile(path, text)) return stored;  // never started: stopped
  const auto fields = parseFields(text);
  stored.status.currentState = numberField<std::uint32_t>(fields, "STATE", path);
  stored.processId = numberField<int>(fields, "PROCESS ID", path);
  stored.processStart = numberField<unsigned long long>(fields, "PROCESS START", path);
  stored.status.serviceType = numberField<std::uint32_t>(fields, "SERVICE TYPE", path);
  stored.status.controlsAccepted = numberField<std::uint32_t>(fields, "CONTROLS ACCEPTED", path);
  stored.status.win32ExitCode = numberField<std::uint32_t>(fields, "WIN32 EXIT CODE", path);
  stored.status.serviceSpecificExitCode =
      numberField<std::uint32_t>(fields, "SERVICE EXIT CODE", path);
  stored.status.checkPoint = numberField<std::uint32_t>(fields, "CHECK POINT", path);
  stored.status.waitHint = numberField<std::uint32_t>(fields, "WAIT HINT", path);
  // Files written before readiness and reason were kept lack the two: not ready, no reason.
  stored.ready = numberField<int>(fields, "READY", path) != 0;
  stored.reason = fields.count("REASON") != 0 ? fields.at("REASON") : std::string();
  return stored;
}

// The reason is stored as one line of the status file.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return text;
}

void writeStatus(const std::string& path, const StoredStatus& stored) {
  const ServiceStatus& status = stored.status;
  const std::string text =
      "STATE = " + std::to_string(status.currentState) + "\n" +
      "PROCESS ID = " + std::to_string(stored.processId) + "\n" +
      "PROCESS START = " + std::to_string(stored.processStart) + "\n" +
      "SERVICE TYPE = " + std::to_string(status.serviceType) + "\n" +
      "CONTROLS ACCEPTED = " + std::to_string(status.controlsAccepted) + "\n" +
      "WIN32 EXIT CODE = " + std::to_string(status.win32ExitCode) + "\n" +
      "SERVICE EXIT CODE = " + std::to_string(status.serviceSpecificExitCode) + "\n" +
      "CHECK POINT = " + std::to_string(status.checkPoint) + "\n" +
      "WAIT HINT = " + std::to_string(status.waitHint) + "\n" +
      "READY = " + (stored.ready ? "1" : "0") + "\n" +
      "REASON = " + oneLine(stored.reason) + "\n";
  // Read by whoever queries the service; holds no secret: created as by open(), 0666
  // narrowed by the umask.
  writeFileDurably(path, text, 0666);
}

// The start time of a live process; 0 when there is no such process or it has ended
// and only waits to be reaped (a zombie: a parent that never reaps, such as a
// minimal init, leaves those behind).
unsigned long long processStartTime(int processId) {
  if (processId <= 0) return 0;
  std::string text;
  try {
    if (!readFile("/proc/" + std::to_string(processId) + "/stat", text)) return 0;
  } catch (const std::system_error&) {
    return 0;
  }
  // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so the
  // fields are counted from the last ')'. The state is field 3, the start time 22.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t position = close + 1;
  unsigned long long start = 0;
  for (int field = 3; field <= 22; ++field) {
    while (position < text.size() && text[position] == ' ') ++position;
    std::size_t end = text.find(' ', position);
    if (end == std::string::npos) end = text.size();
    if (field == 3 && (text[position] == 'Z' || text[position] == 'X')) return 0;
    if (field == 22) std::from_chars(text.data() + position, text.data() + end, start);
    position = end;
  }
  return start;
}

bool processRuns(const StoredStatus& stored) {
  const unsigned long long start = processStartTime(stored.processId);
  return start != 0 && start == stored.processStart;
}

// The status as the service manager answers it: a process that is gone has stopped.
StoredStatus effectiveStatus(const std::string& path) {
  StoredStatus stored = readStatus(path);
  if (stored.status.currentState != kServiceStopped && !processRuns(stored)) {
    stored.status.currentState = kServiceStopped;
    stored.status.controlsAccepted = 0;
    stored.status.checkPoint = 0;
    stored.status.waitHint = 0;
    stored.status.win32ExitCode = ServiceRegistry::kErrorProcessAborted;
    stored.ready = false;
  }
  if (stored.status.currentState == kServiceStopped) stored.processId = 0;
  return stored;
}

// Holds an exclusive lock on a service's record for the span of one operation, so
// that two starts (or a start and a delete) of one service from different processes
// cannot interleave. A record deleted while this waited counts as not installed.
class RecordLock {
 public:
  RecordLock(const std::string& path, const std::string& name) {
    record_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (record_.get() < 0) {
      const int err = errno;
      if (err == ENOENT) throw std::runtime_error("service " + name + " is not installed");
      throwErrno(err, "cannot open " + path);
    }
    while (::flock(record_.get(), LOCK_EX) != 0) {
      const int err = errno;
      if (err != EINTR) throwErrno(err, "cannot lock " + path);
    }
    struct stat locked {};
    struct stat current {};
    if (::fstat(record_.get(), &locked) != 0 || ::stat(path.c_str(), &current) != 0 ||
        locked.st_ino != current.st_ino || locked.st_dev != current.st_dev) {
      throw std::runtime_error("service " + name + " is not installed");
    }
  }

 private:
  Descriptor record_;  // the lock goes with the descriptor
};

// Sends SIGTERM to the process only if it is still the one the status speaks of:
// through a process descriptor the check and the signal refer to the same process,
// even if it ends in between and its id is given to another.
void sendStop(const StoredStatus& stored, const std::string& name) {
  const std::string what = "cannot stop service " + name;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, stored.processId, 0)));
  if (process.get() >= 0) {
    if (!processRuns(stored)) throw std::runtime_error("service " + name + " is not running");
    if (::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) != 0) {
      const int err = errno;
      if (err == ESRCH) throw std::runtime_error("service " + name + " is not running");
      throwErrno(err, what);
    }
    return;
  }
  if (errno == ESRCH) throw std::runtime_error("service " + name + " is not running");
#endif
  if (::kill(stored.processId, SIGTERM) != 0) {
    const int err = errno;
    if (err == ESRCH) throw std::runtime_error("service " + name + " is not running");
    throwErrno(err, what);
  }
}

// Reads exactly size bytes; false at an early end of the stream.
bool readExactly(int descriptor, void* buffer, std::size_t size) {
  char* data = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(descriptor, data + done, size - done);
    if (count == 0) return false;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// In a forked child only async-signal-safe calls are allowed: everything the child
// needs is prepared before fork().
void writeInChild(int descriptor, const void* data, std::size_t size) {
  while (::write(descriptor, data, size) < 0 && errno == EINTR) {
  }
}

// Launches the program detached from the caller and returns its id. The caller's
// onLaunched runs after the process exists and before the program is executed (it
// records the process); if it throws, the process ends without running the program.
// The double fork leaves the program to the init process (or a subreaper), and the
// caller reaps the intermediate child at once, so no zombie stays with the caller.
void launchDetached(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment,
                    const std::function<void(int, unsigned long long)>& onLaunched,
                    const std::string& name) {
  const std::string what = "cannot start service " + name;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int ids[2];     // intermediate child -> caller: the program's process id
  int errors[2];  // program -> caller: errno of a failed exec; closes on success
  int go[2];      // caller -> program: one byte once the process is recorded
  if (::pipe2(ids, O_CLOEXEC) != 0) throwErrno(errno, what);
  Descriptor idsRead(ids[0]), idsWrite(ids[1]);
  if (::pipe2(errors, O_CLOEXEC) != 0) throwErrno(errno, what);
  Descriptor errorsRead(errors[0]), errorsWrite(errors[1]);
  // A socket pair rather than a pipe: send() with MSG_NOSIGNAL cannot raise SIGPIPE
  // in the caller when the child has died.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) throwErrno(errno, what);
  Descriptor goRead(go[0]), goWrite(go[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) throwErrno(errno, what);
  if (intermediate == 0) {
    ::close(ids[0]);
    ::close(go[1]);
    ::setsid();  // a session without a terminal; the program, not its leader, can get none
    const pid_t program = ::fork();
    if (program != 0) {
      const int reply = program > 0 ? program : -errno;
      writeInChild(ids[1], &reply, sizeof reply);
      ::_exit(0);
    }
    ::close(ids[1]);
    char start = 0;
    ssize_t got;
    while ((got = ::read(go[0], &start, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) ::_exit(127);  // the caller gave up: do not run the program
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    if (::chdir("/") != 0) {
      const int err = errno;
      writeInChild(errors[1], &err, sizeof err);
      ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
#ifdef CLOSE_RANGE_CLOEXEC
    // Descriptors that other code of the caller opened without O_CLOEXEC do not leak
    // into the service. Kernels without this leave them as they are.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    ::execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    writeInChild(errors[1], &err, sizeof err);
    ::_exit(127);
  }

  idsWrite.reset();
  errorsWrite.reset();
  goRead.reset();
  int program = 0;
  const bool gotId = readExactly(idsRead.get(), &program, sizeof program);
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!gotId) throw std::runtime_error(what + ": the launching process failed");
  if (program < 0) throwErrno(-program, what);

  // If recording fails, closing goWrite without the byte ends the program unrun.
  onLaunched(program, processStartTime(program));
  const char start = 1;
  if (::send(goWrite.get(), &start, 1, MSG_NOSIGNAL) != 1) throwErrno(errno, what);
  goWrite.reset();
  int execError = 0;
  if (readExactly(errorsRead.get(), &execError, sizeof execError)) {
    throwErrno(execError, what + ": cannot run " + arguments.front());
  }
}

}  // namespace

ServiceRegistry::ServiceRegistry(const std::string& directory)
    : directory_(std::filesystem::absolute(directory).lexically_normal().string()) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

std::string ServiceRegistry::recordPath(const std::string& name) const {
  return directory_ + "/" + name + kRecordSuffix;
}

std::string ServiceRegistry::statusPath(const std::string& name) const {
  return directory_ + "/" + name + kStatusSuffix;
}

void ServiceRegistry::createService(const std::string& name, const std::string& displayName,
                                    std::uint32_t startType, const std::string& commandLine) {
  checkDefinition(name, displayName, startType, commandLine);
  createDirectory(directory_, true);
  const std::string record = recordPath(name);
  const std::string text = "DISPLAY NAME = " + displayName + "\n" +
                           "START TYPE = " + std::to_string(startType) + "\n" +
                           "COMMAND LINE = " + commandLine + "\n";
  // The record is written whole under another name and then linked into place: link()
  // fails when the name exists, so of two processes installing at once one wins and
  // the other is told, and nobody ever reads a half-written record.
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      record + ".new" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  writeFileDurably(temporary, text, 0666);  // like the status: no secret in it
  const int linked = ::link(temporary.c_str(), record.c_str());
  const int err = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (err == EEXIST) throw std::runtime_error("service " + name + " is installed already");
    throwErrno(err, "cannot create " + record);
  }
  // A status file left by an earlier installation of the same name speaks of nothing.
  if (::unlink(statusPath(name).c_str()) != 0 && errno != ENOENT) {
    throwErrno(errno, "cannot remove " + statusPath(name));
  }
  syncDirectory(directory_);
}

bool ServiceRegistry::isInstalled(const std::string& name) {
  checkName(name);
  return fileExists(recordPath(name));
}

void ServiceRegistry::startService(const std::string& name,
                                   const std::vector<std::string>& arguments) {
  checkName(name);
  const RecordLock lock(recordPath(name), name);
  if (effectiveStatus(statusPath(name)).status.currentState != kServiceStopped) {
    throw std::runtime_error("service " + name + " is already running");
  }
  std::vector<std::string> words = splitServiceCommandLine(commandLine(name));
  if (words.empty()) throw std::runtime_error("service " + name + " has an empty command line");
  words.insert(words.end(), arguments.begin(), arguments.end());

  std::vector<std::string> environment;
  const std::string variable = std::string(kDirectoryVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, variable.c_str(), variable.size()) != 0) environment.push_back(*entry);
  }
  environment.push_back(variable + directory_);

  launchDetached(
      words, environment,
      [&](int processId, unsigned long long processStart) {
        StoredStatus pending;
        pending.status.currentState = kServiceStartPending;
        pending.processId = processId;
        pending.processStart = processStart;
        writeStatus(statusPath(name), pending);
      },
      name);
}

void ServiceRegistry::stopService(const std::string& name) {
  checkName(name);
  const RecordLock lock(recordPath(name), name);
  const StoredStatus stored = readStatus(statusPath(name));
  if (stored.status.currentState == kServiceStopped || !processRuns(stored)) {
    throw std::runtime_error("service " + name + " is not running");
  }
  sendStop(stored, name);
}

ServiceReport ServiceRegistry::queryReport(const std::string& name) {
  checkName(name);
  if (!isInstalled(name)) throwNotInstalled(name);
  const StoredStatus stored = effectiveStatus(statusPath(name));
  return ServiceReport{stored.status, stored.ready, stored.reason};
}

int ServiceRegistry::processId(const std::string& name) {
  checkName(name);
  if (!isInstalled(name)) throwNotInstalled(name);
  return effectiveStatus(statusPath(name)).processId;
}

void ServiceRegistry::deleteService(const std::string& name) {
  checkName(name);
  const RecordLock lock(recordPath(name), name);
  if (effectiveStatus(statusPath(name)).status.currentState != kServiceStopped) {
    throw std::runtime_error("cannot delete service " + name + ": it is running");
  }
  if (::unlink(statusPath(name).c_str()) != 0 && errno != ENOENT) {
    throwErrno(errno, "cannot remove " + statusPath(name));
  }
  if (::unlink(recordPath(name).c_str()) != 0) {
    throwErrno(errno, "cannot remove " + recordPath(name));
  }
  syncDirectory(directory_);
}

void ServiceRegistry::checkCanRun(const std::string& name) {
  if (!isInstalled(name)) throwNotInstalled(name);
}

void ServiceRegistry::reportStatus(const std::string& name, const ServiceReport& report) {
  checkName(name);
  StoredStatus stored;
  stored.status = report.status;
  stored.ready = report.ready;
  stored.reason = report.reason;
  stored.processId = static_cast<int>(::getpid());
  stored.processStart = processStartTime(stored.processId);
  writeStatus(statusPath(name), stored);
}

std::string ServiceRegistry::displayName(const std::string& name) {
  checkName(name);
  std::string text;
  if (!readFile(recordPath(name), text)) throwNotInstalled(name);
  return parseFields(text)["DISPLAY NAME"];
}

std::uint32_t ServiceRegistry::startType(const std::string& name) {
  checkName(name);
  std::string text;
  if (!readFile(recordPath(name), text)) throwNotInstalled(name);
  return numberField<std::uint32_t>(parseFields(text), "START TYPE", recordPath(name));
}

std::string ServiceRegistry::commandLine(const std::string& name) {
  checkName(name);
  std::string text;
  if (!readFile(recordPath(name), text)) throwNotInstalled(name);
  return parseFields(text)["COMMAND LINE"];
}

}  // namespace Tessam
