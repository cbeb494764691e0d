#ifndef TESTS_SUPPORT_THROWAWAYACCOUNT_H
#define TESTS_SUPPORT_THROWAWAYACCOUNT_H

// A real operating-system user with a password and three groups of its own, made with
// useradd and groupadd for one test and removed with them by the destructor (also when
// the test fails). Needs root: tests skip when available() is false.

#include <string>
#include <vector>

namespace support {
class ConfigurationRoot;
}  // namespace support

namespace remote_test {

class ThrowawayAccount {
 public:
  // Whether this process may create accounts (root, with useradd at hand).
  static bool available();

  // The user (in none of the groups yet) and the groups. Throws std::runtime_error when
  // a command fails; what was created so far is removed.
  ThrowawayAccount();
  ~ThrowawayAccount();
  ThrowawayAccount(const ThrowawayAccount&) = delete;
  ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& installers() const { return installers_; }
  const std::string& administrators() const { return administrators_; }
  const std::string& operators() const { return operators_; }

  // Makes the user a member of exactly these supplementary groups.
  void setGroups(const std::vector<std::string>& groups);
  // Lets the account expire (in 1970): its password stays right, logins are refused.
  void expire();

 private:
  void remove() noexcept;

  std::string user_;
  std::string password_;
  std::string installers_;
  std::string administrators_;
  std::string operators_;
  bool userCreated_ = false;
  std::vector<std::string> groupsCreated_;
};

// Writes the security system's settings: default access level 5, the account's groups
// when given (otherwise group names that exist nowhere), no worker.
void writeSecuritySettings(const support::ConfigurationRoot& root,
                           const ThrowawayAccount* account);

}  // namespace remote_test

#endif  // TESTS_SUPPORT_THROWAWAYACCOUNT_H
