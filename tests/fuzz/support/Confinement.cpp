/*
 * Shuts the fuzzing process into its own mount and network namespaces, where file systems are
 * read-only except for the directories it has to write to. The command line is rewritten first,
 * because it names those directories and its relative paths would break once the working directory
 * changes. Then come the namespaces, the mounts and the change of directory, in that order. A
 * separate step replaces the PAM service file by a bind mount and relies on the namespaces being
 * in place. A failing system call ends in an exception.
 */
#include "support/Confinement.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserAccount.h"
#include "support/FuzzSupport.h"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

// Takes the reason from errno, so call it directly after the step that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("cannot confine the fuzz target: " + what + ": " +
                           std::strerror(errno));
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Without the flush a write the kernel refuses, as the files in /proc may, would go unnoticed
  // until the destructor.
  out.flush();
  if (!out) fail("cannot write " + path);
}

// Namespaces of our own: directly as root, else with a user namespace mapping us to
// root inside it (which the mounts need).
void enterNamespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) return;
  // Read before unshare: inside a new user namespace without a mapping, the ids read as the
  // overflow id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) fail("unshare");
  // Without privileges the kernel refuses gid_map until setgroups is denied, so this comes first.
  writeFile("/proc/self/setgroups", "deny");
  // With uid 1000 the text is "0 1000 1": id 0 inside is 1000 outside, for a range of one id.
  writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

void loopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &request) != 0) fail("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) fail("SIOCSIFFLAGS lo");
  ::close(s);
}

// Every mount below the path read-only.
void setReadOnly(const std::string& path) {
  mount_attr attributes{};
  attributes.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, path.c_str(), AT_RECURSIVE, &attributes, sizeof attributes) != 0) {
    fail("mount_setattr " + path);
  }
}

std::string absolute(const std::string& path) {
  return fs::absolute(path).lexically_normal().string();
}

}  // namespace

// Call it before any thread starts, since unshare refuses a new user namespace to a process with
// several threads. It replaces argc and argv, so pointers into the old argv do not see the
// absolute paths.
void confine(int* argc, char*** argv) {
  // The arguments with their relative paths made absolute, and the directories that
  // libFuzzer writes to. Kept for the whole run: libFuzzer holds on to argv.
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  std::vector<std::string> writable;
  const auto flag = [](const std::string& argument, std::string_view name) {
    return argument.rfind(name, 0) == 0;
  };
  for (int i = 0; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    if (i > 0 && !argument.empty() && argument[0] != '-') {
      argument = absolute(argument);
      if (fs::is_directory(argument)) writable.push_back(argument);
    } else {
      for (const std::string_view name : {"-artifact_prefix=", "-exact_artifact_path="}) {
        if (!flag(argument, name)) continue;
        std::string value = argument.substr(name.size());
        // A value without a final slash is a file name or the start of one: in /w, "out/crash-"
        // becomes "/w/out/crash-" and /w/out is made writable.
        const bool isDirectory = !value.empty() && value.back() == '/';
        value = absolute(value.empty() ? "." : value);
        argument = std::string(name) + value + (isDirectory ? "/" : "");
        writable.push_back(isDirectory ? value : fs::path(value).parent_path().string());
      }
      if (flag(argument, "-dict=")) argument = "-dict=" + absolute(argument.substr(6));
    }
    arguments.push_back(argument);
  }
  bool hasArtifactPlace = false;
  for (const std::string& argument : arguments) {
    hasArtifactPlace |= flag(argument, "-artifact_prefix=") || flag(argument, "-exact_artifact_path=");
  }
  if (!hasArtifactPlace) {
    // Crash inputs would go to the current directory, which is about to change.
    arguments.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
    writable.push_back(fs::current_path().string());
  }
  // Pointers are taken only once the list is complete, because a growing vector moves its strings.
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = pointers.data();

  const char* temporary = std::getenv("TMPDIR");
  writable.push_back(absolute(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp"));

  enterNamespaces();
  loopbackUp();
  // Nothing done here may reach the mounts outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private /");
  // Parents before what lies in them: a later bind of a parent would hide the mounts
  // below it.
  for (std::string& directory : writable) {
    // Creating has to happen while the file systems are still writable, and canonical needs a path
    // that exists.
    fs::create_directories(directory);
    directory = fs::canonical(directory).string();
  }
  std::sort(writable.begin(), writable.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  writable.erase(std::unique(writable.begin(), writable.end()), writable.end());
  // Binding a directory onto itself makes it a mount of its own, whose read-only flag can then
  // differ from that of its surroundings.
  for (const std::string& directory : writable) {
    if (::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      fail("bind " + directory);
    }
  }
  setReadOnly("/");
  for (const std::string& directory : writable) {
    // A bind remount without MS_RDONLY makes this one mount writable again.
    if (::mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr) != 0) {
      fail("remount " + directory + " writable");
    }
  }
  // A working directory entered earlier would still lie on the mount beneath the binds, which is
  // read-only now; entering it by path goes through the new ones.
  if (::chdir(workDirectory().c_str()) != 0) fail("chdir " + workDirectory());

  std::fprintf(stderr, "confined: read-only file systems but");
  for (const std::string& directory : writable) std::fprintf(stderr, " %s", directory.c_str());
  std::fprintf(stderr, "; loopback network only; working in %s\n", workDirectory().c_str());
}

// Call it after confine(): the bind then stays in the private mount namespace, and the system's
// own service file is untouched. A bind needs an existing target, so a missing service file only
// gives a message.
void withoutLoginPause() {
  const std::string service = std::string("/etc/pam.d/") + Tessam::UserAccount::kPamService;
  if (!fs::exists(service)) {
    std::fprintf(stderr, "%s is missing: failed logins take PAM's pause\n", service.c_str());
    return;
  }
  const std::string replacement = workDirectory() + "/pam-kelvara";
  writeFile(replacement,
            "auth required pam_unix.so nodelay\n"
            "account required pam_unix.so\n");
  if (::mount(replacement.c_str(), service.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    fail("bind " + replacement + " over " + service);
  }
  std::fprintf(stderr, "confined: %s is pam_unix without the pause after a failure\n",
               service.c_str());
}

}  // namespace fuzz
