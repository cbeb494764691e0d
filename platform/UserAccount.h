#ifndef PLATFORM_USERACCOUNT_H
#define PLATFORM_USERACCOUNT_H

// An account of the operating system, named by its user name: whether a password is the
// account's and the account may log in now, and whether the user belongs to a group.
// The password is checked through PAM with the service kPamService (its file in
// /etc/pam.d is installed by scripts/setup; without it PAM uses its "other" service).
// Checking another user's password needs the process to run as root or in the group
// shadow.
//
// Threads: an object belongs to the thread that made it; separate objects may be used
// on separate threads at once (each check opens its own PAM session).

#include <cstdint>
#include <string>

namespace Tessam {

class UserAccount {
 public:
  static constexpr const char* kPamService = "kelvara";

  // Looks nothing up yet.
  explicit UserAccount(std::string userName);
  virtual ~UserAccount();
  UserAccount(const UserAccount&) = delete;
  UserAccount& operator=(const UserAccount&) = delete;

  const std::string& userName() const { return userName_; }

  // True when the password is the account's and PAM's account management lets the
  // account in now. An unknown user, a wrong password, an expired or locked account or
  // a password that must be changed first answer false (after PAM's pause for a failure,
  // which holds up this caller only: one check at a time runs PAM, the pauses side by
  // side). remoteHost, when not empty, is given to PAM as the
  // remote host (PAM_RHOST). The password goes to PAM's password prompt only; it is
  // never written anywhere. A failure of PAM itself (no PAM, no access to the password
  // database) throws std::runtime_error:
  //   "cannot check the password of bob: Authentication service cannot retrieve
  //    authentication info"
  virtual bool checkPassword(const std::string& password,
                             const std::string& remoteHost = std::string()) const;

  // Whether the user belongs to the group as its primary group or a supplementary one.
  // False for an unknown user and for an empty or unknown group name.
  virtual bool isMemberOf(const std::string& groupName) const;

 private:
  // The PAM transaction of checkPassword; conversationData is its Conversation.
  bool checkWithPam(void* conversationData, const std::string& remoteHost) const;

  std::string userName_;
};

// A number drawn from the kernel's cryptographically secure random source. Throws
// std::system_error when the source fails.
std::uint32_t secureRandom32();

}  // namespace Tessam

#endif  // PLATFORM_USERACCOUNT_H
