/*
 * Opens, looks up and ends login sessions for remote operators, and turns away addresses with too
 * many failed logins. A LOGIN line goes from processInput() to loginReply(), which adds the peer
 * of the thread's innermost PeerScope, and on to loginUser(), which checks the account, maps its
 * groups to a level and stores a session under a random key. Later lines bring that key to
 * accessLevel(), which can renew the idle time that timeSlice() holds against the timeout.
 * Sessions and failure counts share lock_, which is not recursive, so a method that takes it must
 * be called with it released.
 */
#include "remote/SecuritySystem.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "components/DCParameter.h"
#include "platform/Strings.h"
#include "platform/UserAccount.h"

namespace Application {

namespace {

constexpr const char* kSessionTimeoutName = "SESSION TIMEOUT";
constexpr const char* kInstallersGroupName = "INSTALLERS GROUP NAME";
constexpr const char* kAdministratorsGroupName = "ADMINISTRATORS GROUP NAME";
constexpr const char* kOperatorsGroupName = "OPERATORS GROUP NAME";
constexpr const char* kDefaultAccessLevelName = "DEFAULT ACCESS LEVEL";

constexpr const char* kAdministratorOnlyReply =
    "ERROR: this command can only be issued by administrator";
constexpr const char* kNotEnoughParametersReply = "ERROR: not enough parameters";
constexpr const char* kUnknownSessionReply = "ERROR: unknown session id";
constexpr const char* kLoggedOutReply = "User logged out. ";
constexpr const char* kInvalidLoginReply = "INVALID USER NAME OR PASSWORD";

// A command word of this system matches when the line begins with it written wholly in
// capitals or wholly in small letters; a mixed form is left to the base class.
bool isCommand(const std::string& line, const char* capitals, const char* smallLetters) {
  // Only the beginning of the line is compared. None of the four command words begins with
  // another, so the order in which processInput() tries them does not change the outcome.
  return Tessam::startsWith(line, capitals) || Tessam::startsWith(line, smallLetters);
}

// Head of a per-thread linked list of scopes, chained through outer_. Being thread-local it needs
// no lock, and one connection's peer never shows up on another's thread.
thread_local const SecuritySystem::PeerScope* innermostPeer = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------
// Peer scope

SecuritySystem::PeerScope::PeerScope(std::string peer)
    : peer_(std::move(peer)), outer_(innermostPeer) {
  innermostPeer = this;
}

// Restores the scope that was current at construction, so scopes must end in reverse order and on
// the thread that made them. With B opened inside A, current() gives B's peer, then A's again once
// B is gone.
SecuritySystem::PeerScope::~PeerScope() { innermostPeer = outer_; }

std::string SecuritySystem::PeerScope::current() {
  return innermostPeer != nullptr ? innermostPeer->peer_ : std::string();
}

// ---------------------------------------------------------------------------------
// Component

SecuritySystem::SecuritySystem(DCObject* owner)
    : DCTask(KeyLocation("MAIN", kName, ""), owner, kName, false, kVisible, kOperatorLevel) {}

SecuritySystem::~SecuritySystem() = default;

SecuritySystem& SecuritySystem::initialize() {
  // The parameters are bound to the members by address. The argument after the description is the
  // default: nullptr means that the store must hold the setting, while the empty text given for
  // the installers group lets it be missing, which groupLevel() takes as no such group.
  addParameter(std::make_unique<DCParameter>(
      kSessionTimeoutName, Unsigned, &sessionTimeout_, mutableKeyLocation(),
      "Milliseconds before login session expires if no requests are made through telnet "
      "connection",
      nullptr, DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kInstallersGroupName, String, &installersGroup_, mutableKeyLocation(),
      "OS user group name. Membership to this group gives installer level access to "
      "DCApplication",
      "", DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kAdministratorsGroupName, String, &administratorsGroup_, mutableKeyLocation(),
      "OS user group name. Membership to this group gives administartor level access to "
      "DCApplication",
      nullptr, DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kOperatorsGroupName, String, &operatorsGroup_, mutableKeyLocation(),
      "OS user group name. Membership to this group gives operator level access to "
      "DCApplication",
      nullptr, DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kDefaultAccessLevelName, Unsigned, &defaultAccessLevel_, mutableKeyLocation(),
      "access level if user is not logged in", nullptr, DCParameter::kInstallerChangeable));
  DCTask::initialize();
  return *this;
}

std::string SecuritySystem::type() const { return "SecuritySystem"; }

bool SecuritySystem::isType(const std::string& name) const {
  return name == "SecuritySystem" || DCTask::isType(name);
}

bool SecuritySystem::canRemovePermanently() const { return false; }

std::uint32_t SecuritySystem::parseKey(const std::string& text) {
  const unsigned long value = Tessam::toUnsigned(text);
  // The range is tested before the cast, because truncation could turn a number that is too large
  // into another session's key: with a 64-bit unsigned long, 4294967297 would become 1, but yields
  // 0 here.
  return value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(value);
}

std::size_t SecuritySystem::numberOfSessions() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

// ---------------------------------------------------------------------------------
// Commands

std::vector<DCComponent::CommandEntry> SecuritySystem::commandEntries() const {
  // Each word in capitals or in small letters, as processInput() matches them.
  return withOwnCommands(
      DCTask::commandEntries(),
      {
          {"LEVEL", 0, "LEVEL", "LEVEL", "the access level of this line"},
          {"USERS", kAdministratorLevel, "USERS", "USERS",
           "the open sessions: user, level, idle seconds, login time, remark and key on each "
           "line"},
          {"LOGOUT", kOperatorLevel, "LOGOUT <session key>", "LOGOUT 1804289383",
           "ends the session of that key"},
          {"LOGIN", 0, "LOGIN <user> <password> <remark>", "LOGIN operator secret desk-3",
           "opens a session: key:<key> level:<level>; send later lines as _session:<key> <line>"},
      });
}

std::string SecuritySystem::processInput(const std::string& command, std::uint32_t accessLevel,
                                         const std::string& userName) {
  // A line addressed to a component further down is passed on before any word is matched, so this
  // system does not take it for one of its own commands.
  if (isNotLastComponent(command)) {
    return DCConfigurableComponent::processInput(command, accessLevel, userName);
  }
  // Matched as received, not upper-cased: user names and passwords keep their case.
  if (isCommand(command, "LEVEL", "level")) {
    // Echoes the level that the caller passed in for this line; no session is looked up.
    return std::to_string(accessLevel);
  }
  if (isCommand(command, "USERS", "users")) {
    return usersReply(accessLevel);
  }
  if (isCommand(command, "LOGOUT", "logout")) {
    return logoutReply(command, accessLevel);
  }
  if (isCommand(command, "LOGIN", "login")) {
    return loginReply(command);
  }
  return DCConfigurableComponent::processInput(command, accessLevel, userName);
}

std::string SecuritySystem::usersReply(std::uint32_t accessLevel) {
  if (accessLevel < kAdministratorLevel) return kAdministratorOnlyReply;
  // One moment for the whole listing.
  const Tessam::TimeStamp now = Tessam::Clock::now();
  std::string reply;
  // Held for the whole loop, so no login, logout or expiry changes the map during the listing.
  // levelOf() may be called under it because it reads the default level from an atomic and takes
  // no lock.
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [key, session] : sessions_) {
    // Whole days of idleness are not counted: the seconds within the day only.
    const std::uint32_t idleSeconds = now.difference(session.lastAccess).milliseconds() / 1000;
    reply += session.userName + ' ' + std::to_string(levelOf(session)) + ' ' +
             std::to_string(idleSeconds) + ' ' + session.loginTime.format("%Y.%m.%d %H:%M:%S") +
             ' ' + session.remark + ' ' + std::to_string(key) + "\r\n";
  }
  return reply;
}

std::string SecuritySystem::logoutReply(const std::string& command, std::uint32_t accessLevel) {
  if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
  const std::vector<std::string> words = Tessam::words(command);
  if (words.size() != 2) return kNotEnoughParametersReply;
  // Text that is no usable number becomes 0, which is never a session's key, so the erase below
  // finds nothing and the reply is the one for an unknown session.
  const std::uint32_t key = parseKey(words[1]);
  std::lock_guard<std::mutex> guard(lock_);
  // Any operator may end any session: the key is the proof.
  if (sessions_.erase(key) == 0) return kUnknownSessionReply;
  return kLoggedOutReply;
}

std::string SecuritySystem::loginReply(const std::string& command) {
  const std::vector<std::string> words = Tessam::words(command);
  // The command word counts too, and all three arguments are required: "LOGIN operator secret
  // desk-3" gives four words. A remark of two words makes five and is refused.
  if (words.size() != 4) return kNotEnoughParametersReply;
  try {
    const std::uint32_t key = loginUser(words[1], words[2], words[3], PeerScope::current());
    if (key == 0) return kInvalidLoginReply;
    // loginUser() has released lock_ by now, which accessLevel() takes again. An operator's login
    // is answered with, for example, "key:1804289383 level:10".
    return "key:" + std::to_string(key) + " level:" + std::to_string(accessLevel(key, false));
  } catch (const std::runtime_error& error) {
    // A failed account lookup becomes the reply text, so the operator can tell it from a refused
    // password, which returns 0 above.
    return error.what();
  }
}

// ---------------------------------------------------------------------------------
// Sessions

std::unique_ptr<Tessam::UserAccount> SecuritySystem::createUserProperties(const char* userName) {
  return std::make_unique<Tessam::UserAccount>(userName != nullptr ? userName : "");
}

std::uint32_t SecuritySystem::loginUser(const std::string& userName, const std::string& password,
                                        const std::string& remark) {
  return loginUser(userName, password, remark, std::string());
}

std::uint32_t SecuritySystem::loginUser(const std::string& userName, const std::string& password,
                                        const std::string& remark, const std::string& peer) {
  if (!peer.empty()) {
    std::lock_guard<std::mutex> guard(lock_);
    // The same 0 as for a wrong password, so the LOGIN reply does not show that the address is
    // locked out. The account is not consulted and the attempt is not counted, so it does not
    // prolong the lock-out.
    if (isLockedOut(peer, Tessam::Clock::now())) return 0;
  }
  // The account check may take seconds (PAM pauses after a failure): without the lock,
  // so that other connections go on meanwhile.
  std::uint32_t level = kNoGroupLevel;
  {
    // If the lookup throws, the exception passes countFailure() by: only a rejected password
    // counts against the peer.
    const std::unique_ptr<Tessam::UserAccount> account = createUserProperties(userName.c_str());
    if (!account->checkPassword(password, peer)) {
      if (!peer.empty()) countFailure(peer);
      return 0;
    }
    level = groupLevel(*account);
  }
  // Taken after the account check, so the time that the check needed is not counted as idleness of
  // the new session.
  const Tessam::TimeStamp now = Tessam::Clock::now();
  std::lock_guard<std::mutex> guard(lock_);
  std::uint32_t key = 0;
  // Draws again on 0, which stands for a refused login, and on a key in use, which would overwrite
  // an open session. The test and the insertion share one hold of lock_, so two logins cannot
  // settle on the same key.
  while (key == 0 || sessions_.count(key) != 0) {
    key = Tessam::secureRandom32();
  }
  Session& session = sessions_[key];
  session.level = level;
  session.loginTime = now;
  session.lastAccess = now;
  session.remark = remark;
  session.userName = userName;
  return key;
}

std::uint32_t SecuritySystem::groupLevel(const Tessam::UserAccount& account) const {
  std::string installers;
  std::string administrators;
  std::string operators;
  {
    // The names are copied under the parameter lock, since a command may change them meanwhile;
    // the group queries below then run without holding it.
    std::lock_guard<std::mutex> guard(parameterLock());
    installers = installersGroup_;
    administrators = administratorsGroup_;
    operators = operatorsGroup_;
  }
  // Highest level first, so a user in both the administrators and the operators group gets 20, not
  // 10. With an empty installers name the account is not asked, and nobody reaches 30 through a
  // group.
  if (!installers.empty() && account.isMemberOf(installers)) return kInstallerLevel;
  if (account.isMemberOf(administrators)) return kAdministratorLevel;
  if (account.isMemberOf(operators)) return kOperatorLevel;
  return kNoGroupLevel;
}

std::uint32_t SecuritySystem::levelOf(const Session& session) const {
  // The marker is resolved at each reading, so a change of the default access level also reaches
  // sessions that are already open.
  return session.level == kNoGroupLevel ? defaultAccessLevel() : session.level;
}

std::uint32_t SecuritySystem::accessLevel(std::uint32_t key, bool renew) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return kInvalidLevel;
  // Without renew the lookup leaves the idle time alone, as loginReply() does when it only needs
  // the level for its answer.
  if (renew) found->second.lastAccess = Tessam::Clock::now();
  return levelOf(found->second);
}

std::string SecuritySystem::userName(std::uint32_t key) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = sessions_.find(key);
  return found == sessions_.end() ? std::string() : found->second.userName;
}

SecuritySystem& SecuritySystem::timeSlice() {
  const Tessam::TimeStamp cutoff =
      Tessam::Clock::now().minusMilliseconds(sessionTimeout_.load(std::memory_order_relaxed));
  std::lock_guard<std::mutex> guard(lock_);
  for (auto session = sessions_.begin(); session != sessions_.end(); ++session) {
    // Strictly older than the cutoff: with a timeout of 60000, a session idle for exactly 60000 ms
    // stays and one idle for 60001 ms goes.
    if (session->second.lastAccess < cutoff) {
      // One per slice: sessions that expire together go at the task's pace.
      sessions_.erase(session);
      // The erase has invalidated the iterator, so the loop must not advance it.
      break;
    }
  }
  return *this;
}

// ---------------------------------------------------------------------------------
// Failed logins

bool SecuritySystem::isLockedOut(const std::string& peer, const Tessam::TimeStamp& now) {
  const auto found = failures_.find(peer);
  // The caller holds lock_. The end is exclusive: at the very moment of lockedUntil a login is let
  // through again. A new entry's lockedUntil is {0, 0}, which locks nobody out.
  return found != failures_.end() && now < found->second.lockedUntil;
}

void SecuritySystem::countFailure(const std::string& peer) {
  const Tessam::TimeStamp now = Tessam::Clock::now();
  bool lockedOut = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Peers whose failures have all left the window and who are not locked out are
    // forgotten, so the map holds only the peers of the last minute.
    for (auto entry = failures_.begin(); entry != failures_.end();) {
      Failures& failures = entry->second;
      // A failure 59999 ms old still counts, one 60000 ms old is dropped, so the window slides
      // with each new failure instead of starting afresh every minute.
      std::erase_if(failures.times, [&](const Tessam::TimeStamp& time) {
        return now.millisecondsSince(time) >= kFailureWindowMilliseconds;
      });
      // The failing peer's own entry is kept even when empty, as it is needed right after the
      // loop. erase() returns the next entry, so the loop header does not advance.
      if (failures.times.empty() && !(now < failures.lockedUntil) && entry->first != peer) {
        entry = failures_.erase(entry);
      } else {
        ++entry;
      }
    }
    Failures& failures = failures_[peer];
    // A failure that was already under way when the lock-out began adds nothing.
    if (now < failures.lockedUntil) return;
    failures.times.push_back(now);
    // The tenth failure inside the window starts the lock-out. Clearing the times makes the count
    // begin at zero afterwards, so another ten failures are needed for the next one.
    if (failures.times.size() >= kMaxFailedLogins) {
      failures.times.clear();
      failures.lockedUntil = now.plusMilliseconds(kLockoutMilliseconds);
      lockedOut = true;
    }
  }
  // Logged after the block has released lock_, so that a slow log does not hold up the session
  // lookups of other connections.
  if (lockedOut) {
    logSysError(kFailureLevel,
                "%u failed logins from %s within a minute, logins from there refused for a "
                "minute",
                kMaxFailedLogins, peer.c_str());
  }
}

}  // namespace Application
