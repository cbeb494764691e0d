// End-to-end: kelvara-admin against the real kelvara executable on a copy of the demo
// configuration, and against loopback servers that connect but never greet or never
// answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Address.h"
#include "platform/TcpServer.h"
#include "support/ThrowawayAccount.h"
#include "support/DemoConfiguration.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using remote_test::ThrowawayAccount;
using support::Process;

const std::string kKelvara = KELVARA_BINARY_DIR "/bin/kelvara";
const std::string kAdmin = KELVARA_BINARY_DIR "/bin/kelvara-admin";
// Generous: sanitizer builds on a loaded machine start slowly. Nothing waits this long
// unless something is wrong.
constexpr auto kDeadline = 30s;
// Ends in the prompt, with no line end after it. The mute server below sends it so that
// kelvara-admin gets past the greeting and fails on the missing reply (status 5) instead of on the
// connection (status 3).
constexpr const char* kGreeting =
    "Welcome to server application\r\n You are connected to  APPLICATION\r\n Your current "
    "access level is 0\r\nDC >";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs kelvara-admin with the arguments and the text on its standard input.
Process::Result admin(const std::vector<std::string>& arguments, const std::string& input = "",
                      const std::vector<std::string>& environment = {}) {
  Process process(kAdmin, arguments, Process::Options{environment, ""});
  // Written before closeInput(), which gives the child its end of input: a run without command
  // arguments takes its commands from there and could otherwise go on waiting for more.
  if (!input.empty()) process.write(input);
  process.closeInput();
  const std::optional<int> status = process.wait(kDeadline);
  EXPECT_TRUE(status) << "kelvara-admin still running after " << kDeadline.count() << " s";
  // A child still running at the deadline has no status. The -1 matches none of the statuses 0 to
  // 5 the tests expect, so the caller's own check fails as well.
  return Process::Result{status.value_or(-1), process.output(), process.error()};
}

// A listening server on 127.0.0.1 with a port of its own.
std::unique_ptr<Pennock::TcpServer> loopbackServer() {
  // Port 0 leaves the choice to the system; address().hostPort() then tells which port it picked.
  return std::make_unique<Pennock::TcpServer>(Pennock::Address::fromHost("127.0.0.1", 0));
}

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t freePort() { return loopbackServer()->address().hostPort(); }

// Replaces the value of the key in a configuration file ("KEY = VALUE" lines).
void setKey(const std::string& path, const std::string& key, const std::string& value) {
  std::string text = support::readFile(path);
  // A match counts only at the start of a line: looking for PORT must pass over the tail of a line
  // such as "OTHER PORT = 1", so the search goes on until the match is at offset 0 or follows a
  // '\n'.
  std::size_t at = text.find(key + " = ");
  while (at != std::string::npos && at != 0 && text[at - 1] != '\n') {
    at = text.find(key + " = ", at + 1);
  }
  // A failed ASSERT returns from setKey() alone: the test is marked as failed, but its body goes
  // on after the call.
  ASSERT_NE(std::string::npos, at) << key << " in " << path;
  // Stops before the line end, so the file keeps its "\r\n". On a last line without one, end is
  // npos and replace() cuts the length down to the rest of the text.
  const std::size_t end = text.find_first_of("\r\n", at);
  text.replace(at, end - at, key + " = " + value);
  support::writeFile(path, text);
}

// Each test gets its own copy of the demo configuration. Keys are set in the copy first, then
// startService() launches the service on it, and at() and console() are of use only after that.
class KelvaraAdminTest : public ::testing::Test {
 protected:
  void SetUp() override { support::copyDemoConfiguration(KELVARA_SOURCE_DIR, config_.path()); }

  void TearDown() override {
    // Null when the test never started the service or no attempt succeeded. The wait is skipped
    // when EXIT could not be written, since nothing would then tell the process to end.
    if (kelvara_ != nullptr && kelvara_->write("EXIT\n")) kelvara_->wait(kDeadline);
  }

  // Starts the console on the demo copy, its telnet daemon on a free port written into
  // the copy, and waits for its first prompt. A port taken by someone else between the
  // look and the start fails the start: another port is tried.
  void startService() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freePort();
      // Rewritten on each attempt, before the process is created, because the port reaches the
      // service through this file and not through its arguments.
      setKey(config_.file("MAIN/TELNET DAEMON"), "PORT", std::to_string(port_));
      kelvara_ = std::make_unique<Process>(kKelvara, std::vector<std::string>{config_.path()});
      // The console's prompt arrives on standard error, which is also where console() looks for
      // its replies.
      if (kelvara_->waitForError("DC >", kDeadline)) return;
      // Drops the failed process before the next port is tried; after the last attempt it leaves
      // kelvara_ null, which TearDown() checks.
      kelvara_.reset();
    }
    // FAIL() leaves this function only, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop there too.
    FAIL() << "kelvara did not start on a free port";
  }

  // One line at the service's own console (level 100): the reply between the echo and
  // the next prompt.
  std::string console(const std::string& line) {
    // The output collected so far ends with an earlier prompt. Searching from its length on makes
    // the next "DC >" the one that follows this command.
    const std::size_t from = kelvara_->error().size();
    kelvara_->write(line + "\n");
    const auto end = kelvara_->waitForError("DC >", kDeadline, from);
    EXPECT_TRUE(end) << line << ": " << kelvara_->error().substr(from);
    if (!end) return "";
    // With from = 100 and the line NAME, the echo and its line end fill 100 to 104 and the reply
    // starts at 105. If the reply is "APPLICATION\n", the prompt starts at 117 and *end is 121, so
    // the length is 121 - 4 - 100 - 4 - 1 = 12.
    return kelvara_->error().substr(from + line.size() + 1, *end - 4 - from - line.size() - 1);
  }

  // The arguments that reach the service, then the others.
  std::vector<std::string> at(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--port", std::to_string(port_)});
    return arguments;
  }

  // Read from disk on each call, so it shows what the service has stored by then, not what it
  // holds in memory.
  std::string logFileSettings() const { return support::readFile(config_.file("MAIN/LOG FILE")); }

  // Declared before kelvara_, so it is destroyed after it: the directory outlives the process
  // object that runs on it.
  support::TempDir config_;
  std::unique_ptr<Process> kelvara_;
  // Stays 0 until startService() picks a port, so argument lists built with at() must be made
  // after it.
  std::uint16_t port_ = 0;
};

TEST_F(KelvaraAdminTest, PrintsEachReplyWithoutThePromptAndFailsOnAnError) {
  ASSERT_NO_FATAL_FAILURE(startService());
  const std::string refused = "LOG FILE:MODIFY LOGGING LEVEL=40";  // level 10 needed, 0 given
  const std::string refusal = "ERROR: this command can only be issued by operator\n";
  // kPart is for VERSIONS, whose full reply depends on the build; the other rows compare the
  // output to the last character.
  enum Match { kWhole, kPart };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    Match match;
    std::string output;
    int status;
  };
  // In the standard input row the NAME after EXIT must give no output, and the '\r' typed after
  // LEVEL must not reach the command. In the error row the status is 1 although the last command
  // succeeds: one refused command is enough.
  const Case cases[] = {
      {"one argument", at({"NAME"}), "", kWhole, "APPLICATION\n", 0},
      {"several arguments", at({"NAME", "SECURITY SYSTEM:LEVEL"}), "", kWhole, "APPLICATION\n0\n",
       0},
      {"standard input, blank lines skipped, EXIT ends", at({}),
       "NAME\n\n  \nSECURITY SYSTEM:LEVEL\r\nEXIT\nNAME\n", kWhole, "APPLICATION\n0\n", 0},
      {"the port from its configuration", {"--config", config_.path(), "NAME"}, "", kWhole,
       "APPLICATION\n", 0},
      {"a reply of many lines", at({"VERSIONS"}), "", kPart,
       "\n" KELVARA_BINARY_DIR "/lib/libapplication.so ", 0},
      {"an error, and the next command", at({refused, "NAME"}), "", kWhole,
       refusal + "APPLICATION\n", 1},
      {"--stop-on-error", at({"--stop-on-error", refused, "NAME"}), "", kWhole, refusal, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Process::Result result = admin(c.arguments, c.input);
    EXPECT_EQ(c.status, result.status) << result.error;
    switch (c.match) {
      case kWhole:
        EXPECT_EQ(c.output, result.output);
        break;
      case kPart:
        EXPECT_TRUE(contains(result.output, c.output)) << result.output;
        break;
    }
    EXPECT_FALSE(contains(result.output, "\r")) << result.output;
    EXPECT_FALSE(contains(result.output, "DC >")) << result.output;
  }
  // The refused command appeared in two rows and must have left the stored level at 50.
  EXPECT_TRUE(contains(logFileSettings(), "LOGGING LEVEL = 50\r\n"));

  // Longer than the telnet client reads for at once: the reply after it must not be mixed
  // with its tail.
  const std::string longLine(65530, 'A');
  // The service repeats the unknown command in full, so the expected text has 23 + 65530 + 13 =
  // 65566 characters.
  const std::string expected = "ERROR: unknown command " + longLine + "\nAPPLICATION\n";
  const Process::Result result = admin(at({longLine, "NAME"}));
  EXPECT_EQ(1, result.status) << result.error;
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and the last 40
  // characters, not both long texts.
  EXPECT_TRUE(result.output == expected)
      << result.output.size() << " bytes instead of " << expected.size() << ", ending in "
      << result.output.substr(result.output.size() -
                              std::min<std::size_t>(40, result.output.size()));
}

TEST_F(KelvaraAdminTest, ALoginSendsEveryCommandInItsSessionAndLogsOut) {
  if (!ThrowawayAccount::available()) GTEST_SKIP() << "needs root to create a user";
  ThrowawayAccount account;
  // The account joins the same group that the configuration then names as the administrators'
  // group. Both are done before the service starts and reads its settings.
  account.setGroups({account.administrators()});
  setKey(config_.file("MAIN/SECURITY SYSTEM"), "ADMINISTRATORS GROUP NAME",
         account.administrators());
  ASSERT_NO_FATAL_FAILURE(startService());

  // The password travels in the environment of the child; the command line has no option for it,
  // as the mistakes test below checks.
  const Process::Result result = admin(
      at({"--user", account.user(), "SECURITY SYSTEM:LEVEL", "LOG FILE:MODIFY LOGGING LEVEL=40"}),
      "", {"KELVARA_PASSWORD=" + account.password()});
  EXPECT_EQ(0, result.status) << result.error;
  // Level 20 shows that the login took effect, and OK answers the same MODIFY that is refused at
  // level 0 without a login.
  EXPECT_EQ("20\nOK\n", result.output);
  EXPECT_TRUE(contains(logFileSettings(), "LOGGING LEVEL = 40\r\n"));
  // Its session ended with it (the console lists the open ones).
  EXPECT_EQ("\n", console("SECURITY SYSTEM:USERS"));
}

TEST_F(KelvaraAdminTest, AFailedLoginSendsNoCommandAndEndsWithItsOwnStatus) {
  std::unique_ptr<ThrowawayAccount> account;
  // Without the right to create users the test still runs, with the two rows that need no real
  // account.
  if (ThrowawayAccount::available()) {
    account = std::make_unique<ThrowawayAccount>();
    account->setGroups({account->administrators()});
    setKey(config_.file("MAIN/SECURITY SYSTEM"), "ADMINISTRATORS GROUP NAME",
           account->administrators());
  }
  ASSERT_NO_FATAL_FAILURE(startService());
  struct Case {
    std::string user;
    std::string password;
    std::string complaint;
  };
  // The first row is refused by the service, the second because its password holds a blank; both
  // must end with status 4.
  std::vector<Case> cases = {
      {"kvnosuchuser", "S3cret-Pw",
       "login of kvnosuchuser refused by 127.0.0.1:" + std::to_string(port_) +
           ": INVALID USER NAME OR PASSWORD"},
      {"kvnosuchuser", "two words", "must each be one word"},
  };
  if (account != nullptr) {
    // A real user with one character too many in the password must get the same complaint as an
    // unknown user.
    cases.push_back({account->user(), account->password() + "x", "INVALID USER NAME OR PASSWORD"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    const Process::Result result = admin(at({"--user", c.user, "LOG FILE:MODIFY LOGGING LEVEL=40"}),
                                         "", {"KELVARA_PASSWORD=" + c.password});
    EXPECT_EQ(4, result.status);
    EXPECT_EQ("", result.output);
    EXPECT_TRUE(contains(result.error, c.complaint)) << result.error;
    // The password must not show up in the error text, whichever way the login failed.
    EXPECT_FALSE(contains(result.error, c.password)) << result.error;
  }
  // Still 50: the MODIFY given along with the failed login was not carried out.
  EXPECT_TRUE(contains(logFileSettings(), "LOGGING LEVEL = 50\r\n"));
  EXPECT_EQ("\n", console("SECURITY SYSTEM:USERS"));
}

TEST(KelvaraAdminFaultTest, NoConnectionAndNoReplyEndWithTheirStatusInTime) {
  // Listens, but nobody accepts: the connection is made, no greeting comes.
  const std::unique_ptr<Pennock::TcpServer> silent = loopbackServer();
  // Greets, then reads and never answers.
  const std::unique_ptr<Pennock::TcpServer> mute = loopbackServer();
  std::thread muteServer([&mute] {
    std::unique_ptr<Pennock::TcpConnection> client = mute->acceptConnection();
    if (client == nullptr) return;
    client->write(kGreeting);
    char block[4096];
    // Takes in whatever the client sends and drops it. A read of 0 bytes means the client has
    // closed, which ends the thread's work.
    while (client->read(block, sizeof block) != 0) {
    }
  });

  struct Case {
    const char* name;
    std::uint16_t port;
    const char* connectTimeout;
    std::string complaint;
    int status;
  };
  const auto target = [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
  // The server behind freePort() is gone when the call returns, so nothing listens there. As
  // silent and mute still hold their ports, the number differs from theirs.
  const std::uint16_t closed = freePort();
  const std::uint16_t silentPort = silent->address().hostPort();
  const std::uint16_t mutePort = mute->address().hostPort();
  // The limits differ so that the message proves which one applied: 0.3 s for the greeting, 0.25 s
  // for the reply. The mute row allows 60 s to connect and must still end after the shorter reply
  // limit.
  const Case cases[] = {
      // A refusal does not wait for the timeout (kDeadline would end the test first).
      {"a closed port", closed, "60",
       "cannot connect to " + target(closed) + ": Connection refused", 3},
      {"no greeting", silentPort, "0.3",
       "cannot connect to " + target(silentPort) + ": no greeting within 0.3 s", 3},
      {"no reply", mutePort, "60", "no reply from " + target(mutePort) + " within 0.25 s", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Process::Result result = admin({"--port", std::to_string(c.port), "--connect-timeout",
                                          c.connectTimeout, "--timeout=0.25", "NAME"});
    EXPECT_EQ(c.status, result.status) << result.error;
    EXPECT_EQ("", result.output);
    EXPECT_EQ("kelvara-admin: " + c.complaint + "\n", result.error);
  }
  // The checks above do not return on failure, so these lines are reached after a failed row too;
  // destroying muteServer unjoined would terminate the program.
  mute->shutdown();
  muteServer.join();
}

TEST(KelvaraAdminCommandLineTest, MistakesEndWithStatusTwoAndHelpListsTheStatuses) {
  support::TempDir empty;
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  };
  // Port 65536 is one above the range and 0 one below it. No service runs here: each row must be
  // turned down from its arguments or its configuration directory alone.
  const Case cases[] = {
      {{"NAME"}, "no port: give --port or the configuration directory with --config"},
      {{"--port", "65536", "NAME"}, "invalid port '65536': a number from 1 to 65535"},
      {{"-p0", "NAME"}, "invalid port '0': a number from 1 to 65535"},
      {{"-p", "2323", "--timeout", "never", "NAME"}, "invalid --timeout 'never'"},
      {{"-p", "2323", "--password", "x"}, "unknown option --password"},
      {{"--user"}, "option --user needs a value"},
      {{"--config", empty.path(), "NAME"},
       "no telnet daemon in " + empty.path() + ": " + empty.path() +
           "/MAIN/TELNET DAEMON is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Process::Result result = admin(c.arguments);
    EXPECT_EQ(2, result.status);
    // Position 0 asks for the complaint at the very start of the error text and leaves open what
    // follows it.
    EXPECT_EQ(0u, result.error.find("kelvara-admin: " + c.complaint)) << result.error;
    EXPECT_EQ("", result.output);
  }

  const Process::Result help = admin({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.output.find("Usage: kelvara-admin [OPTION]... [COMMAND]...\n"));
  // Each status must open a line of its own, between two blanks on either side, so a digit
  // elsewhere in the help does not count.
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  "}) {
    EXPECT_TRUE(contains(help.output, status)) << status;
  }
}

}  // namespace
