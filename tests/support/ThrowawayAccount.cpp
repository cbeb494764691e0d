#include "support/ThrowawayAccount.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "remote/SecuritySystem.h"
#include "support/ConfigurationRoot.h"
#include "support/Process.h"

namespace remote_test {

namespace {

std::atomic<int> nextNumber{0};

// Runs the program (an absolute path) and throws when it fails.
void run(const std::string& program, const std::vector<std::string>& arguments) {
  const support::Process::Result done =
      support::Process::run(program, arguments, {}, std::chrono::seconds(30));
  if (done.status != 0) {
    std::string line = program;
    for (const std::string& argument : arguments) line += " " + argument;
    throw std::runtime_error("cannot run " + line + ": " + done.error);
  }
}

}  // namespace

bool ThrowawayAccount::available() {
  return ::geteuid() == 0 && ::access("/usr/sbin/useradd", X_OK) == 0;
}

ThrowawayAccount::ThrowawayAccount() {
  const std::string suffix =
      std::to_string(::getpid()) + "x" + std::to_string(nextNumber.fetch_add(1));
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
