#include "remote/SecuritySystem.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ThrowawayAccount.h"
#include "components/DCParameter.h"
#include "platform/Strings.h"
#include "platform/TimeStamp.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"

namespace {

using Application::DCComponent;
using Application::SecuritySystem;
using remote_test::ThrowawayAccount;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;
constexpr std::uint32_t kInvalid = SecuritySystem::kInvalidLevel;
constexpr const char* kRefused = "INVALID USER NAME OR PASSWORD";

class SecuritySystemTest : public ::testing::Test {
 protected:
  ~SecuritySystemTest() override { Tessam::Clock::resetForTesting(); }

  // The security system with the groups given (or groups that exist nowhere).
  void start(const ThrowawayAccount* account = nullptr) {
    remote_test::writeSecuritySettings(root_, account);
    security_ = std::make_unique<SecuritySystem>(nullptr);
    security_->initialize();
  }

  // Starts with a throwaway account, or skips the test when none can be made.
  bool startWithAccount() {
    if (!ThrowawayAccount::available()) return false;
    account_ = std::make_unique<ThrowawayAccount>();
    start(account_.get());
    return true;
  }

  std::string command(const std::string& line, std::uint32_t level = kConsole) {
    return security_->processInput(line, level, "TEST");
  }

  void set(const std::string& name, const std::string& value) {
    ASSERT_EQ("OK", security_->modifyParameter(name, value, true)) << name;
  }

  // LOGIN of the account's user; the key and level of the reply (0 and kInvalid when
  // the reply is another one).
  std::pair<std::uint32_t, std::uint32_t> login(const std::string& password) {
    const std::string reply =
        command("LOGIN " + account_->user() + " " + password + " remark-" + password.substr(0, 2));
    const std::vector<std::string> words = Tessam::parseWords(reply, ' ', "");
    if (words.size() != 2 || !Tessam::startsWith(words[0], "key:") ||
        !Tessam::startsWith(words[1], "level:")) {
      return {0, kInvalid};
    }
    return {SecuritySystem::parseKey(words[0].substr(4)),
            static_cast<std::uint32_t>(Tessam::toUnsigned(words[1].substr(6)))};
  }

  support::ConfigurationRoot root_;
  support::ScopedCapture capture_;
  std::unique_ptr<ThrowawayAccount> account_;
  std::unique_ptr<SecuritySystem> security_;
};

#define SKIP_WITHOUT_ACCOUNT()                                          \
  if (!startWithAccount()) GTEST_SKIP() << "needs root to create a user"

TEST_F(SecuritySystemTest, CommandsCheckLevelAndWordsBeforeAnything) {
  start();
  struct Case {
    const char* line;
    std::uint32_t level;
    const char* reply;
  };
  const Case cases[] = {
      {"LEVEL", 0, "0"},
      {"level and more", 20, "20"},
      {"LEVELS", 7, "7"},  // the word matches as the start of the line
      {"USERS", 19, "ERROR: this command can only be issued by administrator"},
      {"users", 20, ""},  // no open session
      {"LOGOUT 1 2", 9, "ERROR: this command can only be issued by operator"},
      {"LOGOUT", 10, "ERROR: not enough parameters"},
      {"logout 1 2", 10, "ERROR: not enough parameters"},
      {"LOGOUT 12345", 10, "ERROR: unknown session id"},
      {"LOGOUT none", 10, "ERROR: unknown session id"},
      {"LOGOUT 99999999999", 10, "ERROR: unknown session id"},  // beyond 32 bits
      {"LOGIN user password", 0, "ERROR: not enough parameters"},
      {"login user password remark more", 0, "ERROR: not enough parameters"},
      // A mixed-case word is not a command here: the base class answers it.
      {"Level", 30, "ERROR: unknown command LEVEL"},
      {"Login a b c", 0, "ERROR: unknown command LOGIN A B C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line, c.level));
  }
  EXPECT_FALSE(security_->canRemovePermanently());
  EXPECT_TRUE(security_->isType("SecuritySystem"));
  EXPECT_TRUE(security_->isType("DCTask"));
}

TEST_F(SecuritySystemTest, ParametersComeBeforeTheTaskParameters) {
  start();
  std::vector<std::string> names;
  for (const auto* parameter : security_->parameterVector()) names.push_back(parameter->name());
  EXPECT_EQ((std::vector<std::string>{"SESSION TIMEOUT", "INSTALLERS GROUP NAME",
                                      "ADMINISTRATORS GROUP NAME", "OPERATORS GROUP NAME",
                                      "DEFAULT ACCESS LEVEL", "TASK PRIORITY", "THREAD NAME",
                                      "OPERATIONAL"}),
            names);
  EXPECT_EQ(5u, security_->defaultAccessLevel());
}

TEST_F(SecuritySystemTest, MissingSettingStopsTheStart) {
  root_.write("MAIN", SecuritySystem::kName,
              {{"SESSION TIMEOUT", "1000"}, {"THREAD NAME", "NULL"}, {"OPERATIONAL", "YES"}});
  SecuritySystem security(nullptr);
  EXPECT_THROW(security.initialize(), std::exception);
}

TEST_F(SecuritySystemTest, UnknownUserAndUnknownKeysOpenNothing) {
  start();
  EXPECT_EQ(kRefused, command("LOGIN kv-no-such-user secret remark"));
  EXPECT_EQ(0u, security_->numberOfSessions());
  EXPECT_EQ(kInvalid, security_->accessLevel(1234, true));
  EXPECT_EQ("", security_->userName(1234));
  EXPECT_EQ(kInvalid, security_->accessLevel(0, false));
}

TEST_F(SecuritySystemTest, LoginLevelFollowsTheGroups) {
  SKIP_WITHOUT_ACCOUNT();
  struct Case {
    std::vector<std::string> groups;
    bool installersNamed;
    std::uint32_t level;
  };
  const ThrowawayAccount& a = *account_;
  const Case cases[] = {
      {{}, false, 5},  // in no group: the default access level
      {{a.operators()}, false, 10},
      {{a.administrators(), a.operators()}, false, 20},
      {{a.installers(), a.operators()}, false, 10},  // the installers group is not named
      {{a.installers(), a.operators()}, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups.size());
    account_->setGroups(c.groups);
    set("INSTALLERS GROUP NAME", c.installersNamed ? a.installers() : "");
    const auto [key, level] = login(a.password());
    EXPECT_NE(0u, key);
    EXPECT_EQ(c.level, level);
    EXPECT_EQ(c.level, security_->accessLevel(key, false));
  }
}

TEST_F(SecuritySystemTest, WrongPasswordAndExpiredAccountAreRefused) {
  SKIP_WITHOUT_ACCOUNT();
  EXPECT_EQ(kRefused, command("LOGIN " + account_->user() + " wrong-password remark"));
  // Case matters in passwords.
  EXPECT_EQ(kRefused, command("LOGIN " + account_->user() + " " +
                              Tessam::toUpper(account_->password()) + " remark"));
  account_->expire();
  EXPECT_EQ(kRefused,
            command("LOGIN " + account_->user() + " " + account_->password() + " remark"));
  EXPECT_EQ(0u, security_->numberOfSessions());
}

// One login at a time goes through PAM, but PAM's pause after a failure (seconds) is spent
// outside: it holds up the login that failed, not one that comes meanwhile.
TEST_F(SecuritySystemTest, PauseAfterAFailureHoldsUpNoOtherLogin) {
  SKIP_WITHOUT_ACCOUNT();
  std::atomic<bool> failureReturned{false};
  std::thread failing([&] {
    EXPECT_EQ(0u, security_->loginUser(account_->user(), "wrong", "r", "192.0.2.9"));
    failureReturned = true;
  });
  EXPECT_NE(0u, security_->loginUser(account_->user(), account_->password(), "r", "192.0.2.10"));
  EXPECT_FALSE(failureReturned) << "the right password waited for the other login's pause";
  failing.join();
}

TEST_F(SecuritySystemTest, SessionIsListedUsedAndEnded) {
  SKIP_WITHOUT_ACCOUNT();
  const Tessam::TimeStamp loginTime = Tessam::TimeStamp::fromLocal(2024, 3, 5, 14, 7, 9);
  Tessam::Clock::setForTesting(loginTime);
  const auto [key, level] = login(account_->password());
  ASSERT_NE(0u, key);
  EXPECT_EQ(5u, level);
  EXPECT_EQ(account_->user(), security_->userName(key));

  // Idle seconds are those within the day: a day and 42 seconds show as 42.
  Tessam::Clock::advanceForTesting(86400000 + 42000);
  EXPECT_EQ(account_->user() + " 5 42 2024.03.05 14:07:09 remark-" +
                account_->password().substr(0, 2) + " " + std::to_string(key) + "\r\n",
            command("USERS", 20));

  // A session in no group follows the default access level of the moment.
  set("DEFAULT ACCESS LEVEL", "7");
  EXPECT_EQ(7u, security_->accessLevel(key, true));

  EXPECT_EQ("User logged out. ", command("LOGOUT " + std::to_string(key), 10));
  EXPECT_EQ(kInvalid, security_->accessLevel(key, true));
  EXPECT_EQ("", security_->userName(key));
  EXPECT_EQ("ERROR: unknown session id", command("LOGOUT " + std::to_string(key), 10));
}

TEST_F(SecuritySystemTest, SweepEndsIdleSessionsOnePerSlice) {
  SKIP_WITHOUT_ACCOUNT();
  const Tessam::TimeStamp start = Tessam::TimeStamp::fromLocal(2024, 3, 5, 10, 0, 0);
  Tessam::Clock::setForTesting(start);
  set("SESSION TIMEOUT", "1000");
  const std::uint32_t first = login(account_->password()).first;
  const std::uint32_t second = login(account_->password()).first;
  const std::uint32_t renewed = login(account_->password()).first;
  ASSERT_EQ(3u, security_->numberOfSessions());

  Tessam::Clock::setForTesting(start.plusMilliseconds(500));
  security_->accessLevel(renewed, true);
  security_->accessLevel(first, false);  // reading without renewing (PING) keeps the idle time

  // Idle exactly as long as the timeout: kept.
  Tessam::Clock::setForTesting(start.plusMilliseconds(1000));
  security_->timeSlice();
  EXPECT_EQ(3u, security_->numberOfSessions());

  // A millisecond more: first and second expire together and go one per slice.
  Tessam::Clock::setForTesting(start.plusMilliseconds(1001));
  security_->timeSlice();
  EXPECT_EQ(2u, security_->numberOfSessions());
  security_->timeSlice();
  EXPECT_EQ(1u, security_->numberOfSessions());
  EXPECT_EQ(kInvalid, security_->accessLevel(first, false));
  EXPECT_EQ(kInvalid, security_->accessLevel(second, false));
  EXPECT_EQ(5u, security_->accessLevel(renewed, false));
}

TEST_F(SecuritySystemTest, RepeatedFailuresLockThePeerOutForAMinute) {
  SKIP_WITHOUT_ACCOUNT();
  Tessam::Clock::setForTesting(Tessam::TimeStamp::fromLocal(2024, 3, 5, 10, 0, 0));
  const std::string& user = account_->user();
  // PAM pauses after each failure: the failures run side by side.
  std::vector<std::thread> attempts;
  std::vector<std::uint32_t> keys(SecuritySystem::kMaxFailedLogins, 1);
  for (std::uint32_t i = 0; i < SecuritySystem::kMaxFailedLogins; ++i) {
    attempts.emplace_back(
        [&, i] { keys[i] = security_->loginUser(user, "wrong", "r", "192.0.2.7"); });
  }
  for (std::thread& attempt : attempts) attempt.join();
  EXPECT_EQ(std::vector<std::uint32_t>(SecuritySystem::kMaxFailedLogins, 0), keys);

  // Now even the right password is refused from there, through LOGIN as well...
  EXPECT_EQ(0u, security_->loginUser(user, account_->password(), "r", "192.0.2.7"));
  {
    SecuritySystem::PeerScope peer("192.0.2.7");
    EXPECT_EQ(kRefused, command("LOGIN " + user + " " + account_->password() + " r"));
  }
  // ...but not from another address, nor from the console.
  EXPECT_NE(0u, security_->loginUser(user, account_->password(), "r", "192.0.2.8"));
  EXPECT_NE(0u, login(account_->password()).first);

  std::size_t lockLines = 0;
  for (const auto& [code, text] : capture_.log().lines()) {
    if (text.find("failed logins from 192.0.2.7") != std::string::npos) ++lockLines;
  }
  EXPECT_EQ(1u, lockLines);

  // A minute later the address may log in again.
  Tessam::Clock::advanceForTesting(SecuritySystem::kLockoutMilliseconds);
  EXPECT_NE(0u, security_->loginUser(user, account_->password(), "r", "192.0.2.7"));
}

}  // namespace
