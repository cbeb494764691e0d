#ifndef SOURCE_REMOTE_SECURITYSYSTEM_H
#define SOURCE_REMOTE_SECURITYSYSTEM_H

// "SECURITY SYSTEM": decides what a remote operator may do. LOGIN checks a user name and
// password against the operating system's accounts and opens a session: a random key
// that the operator puts in front of later telnet lines ("_SESSION:<key> ..."), with the
// access level of the user's groups ("INSTALLERS GROUP NAME" 30, "ADMINISTRATORS GROUP
// NAME" 20, "OPERATORS GROUP NAME" 10; a user in none of them has "DEFAULT ACCESS
// LEVEL", as a line without a session does). LOGOUT ends a session, USERS lists them,
// LEVEL answers the level of the line. As a task its time slices end sessions that saw
// no line for "SESSION TIMEOUT" milliseconds, one per slice.
//
// Failed logins are counted per peer address: after kMaxFailedLogins failures from one
// address within kFailureWindowMilliseconds, LOGIN from there is refused without asking
// the operating system for kLockoutMilliseconds (logged once). Lines from the console
// carry no peer and are never held back.
//
// Threads: telnet connections call accessLevel(), userName(), defaultAccessLevel() and
// processInput() on their own threads at once, while the sweep runs on the task's
// worker. The sessions and the failure counts have one lock (a leaf); the account check
// of a LOGIN, which may take seconds, runs without it. Sessions live in memory only.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TimeStamp.h"
#include "threads/DCTask.h"

namespace Tessam {
class UserAccount;
}

namespace Application {

class SecuritySystem : public DCTask {
 public:
  static constexpr const char* kName = "SECURITY SYSTEM";
  // What accessLevel() answers for a key that belongs to no open session.
  static constexpr std::uint32_t kInvalidLevel = 0xFFFFFFFF;
  static constexpr std::uint32_t kMaxFailedLogins = 10;
  static constexpr std::uint32_t kFailureWindowMilliseconds = 60000;
  static constexpr std::uint32_t kLockoutMilliseconds = 60000;

  // Location: profile "MAIN", application "SECURITY SYSTEM". owner: not owned.
  explicit SecuritySystem(DCObject* owner);
  ~SecuritySystem() override;

  // "SESSION TIMEOUT", "INSTALLERS GROUP NAME" (default empty), "ADMINISTRATORS GROUP
  // NAME", "OPERATORS GROUP NAME", "DEFAULT ACCESS LEVEL", then the task's parameters.
  // A setting without default missing from the store throws.
  SecuritySystem& initialize() override;
  std::string type() const override;  // "SecuritySystem"
  bool isType(const std::string& name) const override;
  // LEVEL, USERS, LOGOUT and LOGIN (each in capitals or in small letters, tried in this
  // order), then the configurable component's commands.
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  bool canRemovePermanently() const override;  // false
  // Ends the first session (in key order) idle for longer than "SESSION TIMEOUT".
  SecuritySystem& timeSlice() override;

  // Checks the password and opens a session: its key (never 0, never the key of an open
  // session), or 0 when the login is refused. A failure of the account lookup throws
  // std::runtime_error. The overload with a peer (the client's address text; empty for
  // none) counts refusals against it and refuses at once while it is locked out.
  std::uint32_t loginUser(const std::string& userName, const std::string& password,
                          const std::string& remark);
  std::uint32_t loginUser(const std::string& userName, const std::string& password,
                          const std::string& remark, const std::string& peer);
  // The session's level (the default access level for a user in no group), or
  // kInvalidLevel. With renew the session's idle time starts again.
  std::uint32_t accessLevel(std::uint32_t key, bool renew);
  // The session's user name, or empty.
  std::string userName(std::uint32_t key) const;
  // The level of a line without a session.
  std::uint32_t defaultAccessLevel() const {
    return defaultAccessLevel_.load(std::memory_order_relaxed);
  }
  std::size_t numberOfSessions() const;
  // A session key written in decimal, read in the manner of the C library (the digits up
  // to the first other character); 0, which names no session, when there are none or
  // the number does not fit 32 bits.
  static std::uint32_t parseKey(const std::string& text);

  // Names the peer of the commands that the constructing thread issues while the object
  // lives (a telnet connection, around each line), so that a LOGIN reaching this system
  // through the tree is counted against that peer. Scopes nest; the innermost counts.
  class PeerScope {
   public:
    explicit PeerScope(std::string peer);
    ~PeerScope();
    PeerScope(const PeerScope&) = delete;
    PeerScope& operator=(const PeerScope&) = delete;
    // The peer of the calling thread's innermost scope, or empty.
    static std::string current();

   private:
    std::string peer_;
    const PeerScope* outer_;
  };

 protected:
  // The account of that name; the caller owns it. A subclass may take accounts from
  // elsewhere. Never null.
  virtual std::unique_ptr<Tessam::UserAccount> createUserProperties(const char* userName);

 private:
  // Marks a session of a user in no group: its level is the default access level of
  // the moment it is read.
  static constexpr std::uint32_t kNoGroupLevel = 0xFFFFFFFE;

  struct Session {
    std::uint32_t level = kNoGroupLevel;
    Tessam::TimeStamp loginTime;
    Tessam::TimeStamp lastAccess;
    std::string remark;
    std::string userName;
  };

  // The failed logins of one peer in the last window, and the end of its lock-out.
  struct Failures {
    std::vector<Tessam::TimeStamp> times;
    Tessam::TimeStamp lockedUntil{0, 0};
  };

  std::string usersReply(std::uint32_t accessLevel);
  std::string logoutReply(const std::string& command, std::uint32_t accessLevel);
  std::string loginReply(const std::string& command);
  // The level of the groups the account belongs to, or kNoGroupLevel.
  std::uint32_t groupLevel(const Tessam::UserAccount& account) const;
  std::uint32_t levelOf(const Session& session) const;
  // Whether the peer is locked out now (under lock_).
  bool isLockedOut(const std::string& peer, const Tessam::TimeStamp& now);
  // Counts a refused login of the peer; logs when it locks the peer out.
  void countFailure(const std::string& peer);

  std::atomic<std::uint32_t> sessionTimeout_{0};
  std::string installersGroup_;      // under parameterLock()
  std::string administratorsGroup_;  // under parameterLock()
  std::string operatorsGroup_;       // under parameterLock()
  std::atomic<std::uint32_t> defaultAccessLevel_{0};

  // Guards sessions_ and failures_. A leaf: nothing is locked or called out while it is
  // held (the account checks and the log come before or after).
  mutable std::mutex lock_;
  std::map<std::uint32_t, Session> sessions_;  // by key, ascending
  std::map<std::string, Failures> failures_;   // by peer address text
};

}  // namespace Application

#endif  // SOURCE_REMOTE_SECURITYSYSTEM_H
