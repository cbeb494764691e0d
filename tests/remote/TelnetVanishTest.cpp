// Telnet clients of a running application (the demo configuration) that vanish at the
// worst moments: in the middle of a line, in the middle of a reply, in the middle of a
// LOGIN; each leaving with an orderly close or with a reset. The daemon goes on: the
// next client is served, the connection's count comes back, a line that never ended is
// never executed, and the log tells that the connection ended.

#include "remote/TelnetDaemon.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Watchdog.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/TcpClient.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "support/RemoteSettings.h"
#include "support/TelnetLineClient.h"
#include "support/Wait.h"

namespace {

using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::TelnetDaemon;
using remote_test::Watchdog;

constexpr std::uint32_t kLineLevel = 30;  // of a line without a session
constexpr std::uint32_t kTelnetCode = 60;  // each line and reply in the log
constexpr std::uint32_t kEndCode = 10;     // the end of a connection, as its worker logs it
// A change the log and the worker's parameter would show, had it run.
constexpr const char* kChange = "THREAD MANAGER:SLOW:CHANGE MAX SLEEP TIME=777";
constexpr const char* kLogin =
    "SECURITY SYSTEM:LOGIN kelvara-test-no-such-user vanishing-secret desk";
// The same, cut off in the password.
constexpr const char* kHalfLogin = "SECURITY SYSTEM:LOGIN kelvara-test-no-such-user vanishing-sec";

// A client that may leave with a reset (SO_LINGER 0) instead of an orderly close.
class VanishingClient : public Pennock::TcpClient {
 public:
  explicit VanishingClient(std::uint16_t port) : TcpClient("127.0.0.1", port) {}

  // Reads until the text holds the end (or the connection ends).
  std::string readUntil(std::string_view end) {
    std::string text;
    char block[4096];
    while (text.find(end) == std::string::npos) {
      const std::size_t count = read(block, sizeof block);
      if (count == 0) break;
      text.append(block, count);
    }
    return text;
  }
  void vanish(bool reset) {
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
  }
};

struct Case {
  const char* what;
  std::string sent;  // after the greeting
  bool reset;
  // Whether the client waits, before it goes, until the daemon has taken the line (the
  // log shows it): it then leaves while the reply is under way.
  bool awaitLine;
};

class TelnetVanishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
    root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "500"}});
    support::writeSecuritySystemSettings(root_, kLineLevel, "MAIN");
    application_.reset(factory_.createApplication());
    application_->initialize();
    // Installed over the application's own log, whose place it gives back first.
    capture_.emplace();
    application_->postInitializationSemaphore();
  }
  void TearDown() override {
    capture_.reset();
    Application::destroyApplication(application_);
  }

  TelnetDaemon& daemon() const { return application_->telnetDaemon(); }
  std::size_t liveConnections() const {
    return daemon().numberOfConnections() - daemon().numberOfBrokenConnections();
  }
  std::string console(const std::string& line) {
    return application_->processInput(line, kLineLevel, "UNKNOWN");
  }
  // The log lines holding the text, and with the code when one is given.
  std::size_t logged(const std::string& text, std::optional<std::uint32_t> code = {}) const {
    std::size_t count = 0;
    for (const auto& [lineCode, line] : capture_->log().lines()) {
      if ((!code || lineCode == *code) && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  std::string linesWithCode(std::uint32_t code) const {
    std::string text;
    for (const auto& [lineCode, line] : capture_->log().lines()) {
      if (lineCode == code) text += line + "\n";
    }
    return text;
  }

  // The log lines of connections that ended because their client went: closed, reset
  // while the daemon read or wrote, or gone before a write (a client that closes with
  // replies unread resets the connection, and the daemon's next write may find it shut:
  // EPIPE rather than ECONNRESET, as the timing falls).
  std::size_t endings() const {
    return logged("connection closed by 127.0.0.1", kEndCode) +
           logged("Connection reset by peer", kEndCode) + logged("Broken pipe", kEndCode);
  }

  // One client that vanishes; then the checks every case shares.
  void run(const Case& c) {
    const std::size_t liveBefore = liveConnections();
    const std::size_t endedBefore = endings();
    const std::string parametersBefore = console("THREAD MANAGER:SLOW:PARAMETERS");
    ASSERT_NE(std::string::npos, parametersBefore.find("MAX SLEEP TIME = 500"))
        << parametersBefore;
    // How the log shows the first line: its start, before any password.
    const std::string firstLine =
        c.sent.substr(0, std::min<std::size_t>(30, c.sent.find('\n')));
    const bool whole = c.sent.find('\n') != std::string::npos;
    {
      VanishingClient client(daemon().listeningPort());
      const Watchdog watchdog(client);
      client.open();
      const std::string_view greetingEnd = support::TelnetLineClient::kGreetingEnd;
      ASSERT_NE(std::string::npos, client.readUntil(greetingEnd).find(greetingEnd));
      client.write(c.sent);
      if (c.awaitLine) {
        ASSERT_TRUE(support::waitUntil([&] { return logged(firstLine, kTelnetCode) > 0; }));
      }
      client.vanish(c.reset);
    }

    // Another client is served at once, while the daemon may still be busy with the
    // vanished one's line.
    {
      support::TelnetLineClient next(daemon().listeningPort());
      const Watchdog watchdog(next.tcp());
      std::string text;
      ASSERT_TRUE(next.connect(text)) << text;
      EXPECT_TRUE(next.ask("NAME", text)) << text;
      EXPECT_EQ("APPLICATION", text);
    }
    EXPECT_TRUE(support::waitUntil([&] { return liveConnections() == liveBefore; }))
        << liveConnections() << " connections still served";
    // The log tells how each connection ended: the vanished one and the next.
    EXPECT_TRUE(support::waitUntil([&] { return endings() >= endedBefore + 2; }))
        << endings() - endedBefore << " endings; the connections' log lines:\n"
        << linesWithCode(kEndCode);
    if (whole) {
      EXPECT_LT(0u, logged(firstLine, kTelnetCode));
    } else {
      // A line that never ended: neither logged nor run.
      EXPECT_EQ(0u, logged(c.sent, kTelnetCode));
      EXPECT_EQ(parametersBefore, console("THREAD MANAGER:SLOW:PARAMETERS"));
    }
    EXPECT_EQ(0u, logged("vanishing-sec"));  // a password, whole or not, is never shown
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
  std::optional<support::ScopedCapture> capture_;
};

TEST_F(TelnetVanishTest, ClientsThatVanishMidLineMidReplyOrMidLoginLeaveTheDaemonServing) {
  // Replies that fill the buffers of both sides many times over: the daemon's
  // connection is writing when its client goes.
  std::string listings;
  while (listings.size() < 64 * 1024) listings += "THREAD MANAGER:COMPONENTS\n";
  const std::string loginLine = std::string(kLogin) + "\n";
  const Case cases[] = {
      {"half a line, closed", kChange, false, false},
      {"half a line, reset", kChange, true, false},
      {"half a LOGIN, closed", kHalfLogin, false, false},
      {"half a LOGIN, reset", kHalfLogin, true, false},
      {"a long reply unread, closed", "COMPONENTS\n", false, true},
      {"a long reply unread, reset", "COMPONENTS\n", true, true},
      {"replies far beyond the buffers, closed", listings, false, true},
      {"replies far beyond the buffers, reset", listings, true, true},
      {"a LOGIN before its reply, closed", loginLine, false, true},
      {"a LOGIN before its reply, reset", loginLine, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(c);
  }
}

}  // namespace
