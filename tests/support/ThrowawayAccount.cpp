#include "support/ThrowawayAccount.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <random>
#include <stdexcept>
#include <thread>

#include "remote/SecuritySystem.h"
#include "support/ConfigurationRoot.h"
#include "support/Process.h"

namespace remote_test {

namespace {

std::atomic<int> nextNumber{0};

// Runs the program (an absolute path) and throws when it fails. The account tools lock
// /etc/passwd and /etc/group and give up at once when another test process holds the
// lock, so a failure that names the lock is tried again for up to 30 seconds.
void run(const std::string& program, const std::vector<std::string>& arguments) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  support::Process::Result done =
      support::Process::run(program, arguments, {}, std::chrono::seconds(30));
  while (done.status != 0 && done.error.find("lock") != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = support::Process::run(program, arguments, {}, std::chrono::seconds(30));
  }
  if (done.status != 0) {
    std::string line = program;
    for (const std::string& argument : arguments) line += " " + argument;
    throw std::runtime_error("cannot run " + line + ": " + done.error);
  }
}

// Removes the users and groups of this kind left by test processes that no longer run
// (killed half-way, their destructors never ran).
void removeLeftovers() {
  static const std::regex name("kv[uiao]([0-9]+)x[0-9a-f]+");
  auto stale = [](const std::string& line, std::string& found) {
    const std::string first = line.substr(0, line.find(':'));
    std::smatch match;
    if (!std::regex_match(first, match, name)) return false;
    const long pid = std::stol(match[1].str());
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    found = first;
    return true;
  };
  std::vector<std::string> users;
  std::vector<std::string> groups;
  std::string line;
  std::string found;
  for (std::ifstream in("/etc/passwd"); std::getline(in, line);)
    if (stale(line, found)) users.push_back(found);
  for (std::ifstream in("/etc/group"); std::getline(in, line);)
    if (stale(line, found)) groups.push_back(found);
  for (const std::string& user : users) {
    try {
      run("/usr/sbin/userdel", {user});
    } catch (...) {
    }
  }
  for (const std::string& group : groups) {
    try {
      run("/usr/sbin/groupdel", {group});
    } catch (...) {
    }
  }
}

}  // namespace

bool ThrowawayAccount::available() {
  return ::geteuid() == 0 && ::access("/usr/sbin/useradd", X_OK) == 0;
}

ThrowawayAccount::ThrowawayAccount() {
  static std::once_flag leftoversRemoved;
  std::call_once(leftoversRemoved, removeLeftovers);
  // The process number alone repeats across runs, and a run killed half-way leaves its
  // accounts behind: a random tail keeps a later run from meeting them.
  char tail[8];
  std::snprintf(tail, sizeof tail, "%04x", std::random_device{}() & 0xFFFFU);
  const std::string suffix = std::to_string(::getpid()) + "x" +
                             std::to_string(nextNumber.fetch_add(1)) + tail;
  user_ = "kvu" + suffix;
  password_ = "Pw-" + suffix + "-z";  // mixed case: taken as typed
  installers_ = "kvi" + suffix;
  administrators_ = "kva" + suffix;
  operators_ = "kvo" + suffix;
  try {
    for (const std::string* group : {&installers_, &administrators_, &operators_}) {
      run("/usr/sbin/groupadd", {*group});
      groupsCreated_.push_back(*group);
    }
    run("/usr/sbin/useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", user_});
    userCreated_ = true;
    run("/bin/sh", {"-c", "printf '%s:%s\\n' \"$0\" \"$1\" | /usr/sbin/chpasswd", user_, password_});
  } catch (...) {
    remove();
    throw;
  }
}

ThrowawayAccount::~ThrowawayAccount() { remove(); }

void ThrowawayAccount::setGroups(const std::vector<std::string>& groups) {
  std::string list;
  for (const std::string& group : groups) list += (list.empty() ? "" : ",") + group;
  run("/usr/sbin/usermod", {"-G", list, user_});
}

void ThrowawayAccount::expire() { run("/usr/sbin/usermod", {"--expiredate", "1", user_}); }

void ThrowawayAccount::remove() noexcept {
  try {
    if (userCreated_) run("/usr/sbin/userdel", {user_});
    userCreated_ = false;
  } catch (...) {
  }
  for (const std::string& group : groupsCreated_) {
    try {
      run("/usr/sbin/groupdel", {group});
    } catch (...) {
    }
  }
  groupsCreated_.clear();
}

void writeSecuritySettings(const support::ConfigurationRoot& root,
                           const ThrowawayAccount* account) {
  root.write("MAIN", Application::SecuritySystem::kName,
             {{"SESSION TIMEOUT", "600000"},
              {"ADMINISTRATORS GROUP NAME",
               account != nullptr ? account->administrators() : "kv-no-such-group-a"},
              {"OPERATORS GROUP NAME",
               account != nullptr ? account->operators() : "kv-no-such-group-o"},
              {"DEFAULT ACCESS LEVEL", "5"},
              {"THREAD NAME", "NULL"},
              {"OPERATIONAL", "YES"}});
}

}  // namespace remote_test
