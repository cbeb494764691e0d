// The telnet daemon of a running application (the demo configuration, its workers
// passing over their tasks every few hundred milliseconds) under load and abuse:
// 64 clients sending 10,000 lines each (listings, a harmless CHANGE, PING, a session that
// does not exist, LOGINs with a wrong password, which the security system soon refuses
// without asking the system), every reply checked against what it must be; garbage bytes
// and lines cut short; a client that never reads; 500 connections held at once, twice the
// daemon's bound. Afterwards the daemon still serves a new client.
//
// The sanitizer builds run the 64 clients with fewer lines each; the environment
// variable KELVARA_TELNET_LOAD_LINES sets the number of lines per client in any build.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Watchdog.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/TcpClient.h"
#include "remote/TelnetDaemon.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "support/RemoteSettings.h"
#include "support/TelnetLineClient.h"
#include "support/Wait.h"
#include "threads/DCThread.h"
#include "threads/ThreadManager.h"

namespace {

using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::TelnetDaemon;
using remote_test::Watchdog;
using Clock = std::chrono::steady_clock;

using LineClient = support::TelnetLineClient;
constexpr std::string_view kGreetingEnd = LineClient::kGreetingEnd;
constexpr std::string_view kReplyEnd = LineClient::kReplyEnd;
// The level of a line without a session, as the fixture configures it: the CHANGE of
// the mix needs the administrator level at least.
constexpr std::uint32_t kLineLevel = 30;
constexpr int kClients = 64;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLinesPerClient = 300;
#else
constexpr int kLinesPerClient = 10000;
#endif

int linesPerClient() {
  const char* text = std::getenv("KELVARA_TELNET_LOAD_LINES");
  const long lines = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return lines > 0 ? static_cast<int>(lines) : kLinesPerClient;
}

// Shuts a client down once it has waited for the daemon (to connect, for a greeting or a
// reply) longer than support::kWaitTimeout, so that an answer that never comes fails the
// test instead of hanging it, however long the whole run takes. The clients outlive it.
class StallGuard {
 public:
  explicit StallGuard(std::vector<LineClient*> clients)
      : clients_(std::move(clients)), thread_([this] { watch(); }) {}
  ~StallGuard() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
      const Clock::rep limit = (Clock::now() - support::kWaitTimeout).time_since_epoch().count();
      for (LineClient* client : clients_) {
        const Clock::rep since = client->waitingSince();
        if (since != 0 && since < limit) client->tcp().shutdown();
      }
    }
  }

  const std::vector<LineClient*> clients_;  // not owned
  std::mutex lock_;                         // guards done_
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// What went wrong on many threads at once: counted, the first few kept for the report.
class Failures {
 public:
  void add(std::string what) {
    std::lock_guard<std::mutex> guard(lock_);
    if (++count_ <= kKept) first_ += "\n  " + std::move(what);
  }
  int count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
  }
  std::string first() const {
    std::lock_guard<std::mutex> guard(lock_);
    return first_;
  }

 private:
  static constexpr int kKept = 10;
  mutable std::mutex lock_;  // guards count_ and first_
  int count_ = 0;
  std::string first_;
};

class TelnetLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
    // Short sleeps, so that the workers pass over their tasks often meanwhile.
    root_.write("THREADS", "MAIN", {{"MAX SLEEP TIME", "200"}});
    root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "500"}});
    support::writeSecuritySystemSettings(root_, kLineLevel, "MAIN");
    application_.reset(factory_.createApplication());
    application_->initialize();
    application_->postInitializationSemaphore();
  }
  void TearDown() override { Application::destroyApplication(application_); }

  TelnetDaemon& daemon() const { return application_->telnetDaemon(); }
  std::uint16_t port() const { return daemon().listeningPort(); }

  // What the console answers at the level of a telnet line without a session.
  std::string console(const std::string& line) {
    return application_->processInput(line, kLineLevel, "UNKNOWN");
  }

  // Whether every connection the daemon holds has ended: none is left waiting on a
  // client that has gone.
  bool allConnectionsEnded() const {
    return support::waitUntil(
        [this] { return daemon().numberOfBrokenConnections() == daemon().numberOfConnections(); });
  }

  // A new client is greeted and answered.
  void expectServesANewClient() {
    LineClient client(port());
    Watchdog watchdog(client.tcp());
    std::string text;
    ASSERT_TRUE(client.connect(text)) << text;
    EXPECT_TRUE(client.ask("NAME", text)) << text;
    EXPECT_EQ("APPLICATION", text);
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
};

TEST_F(TelnetLoadTest, SixtyFourClientsGetEveryReplyWholeWhileTheWorkersRun) {
  struct Line {
    std::string text;
    std::string reply;
  };
  std::vector<Line> mix = {
      {"NAME", "APPLICATION"},
      {"PING", "OK"},
      {"SECURITY SYSTEM:LEVEL", std::to_string(kLineLevel)},
      {"_SESSION:1 PING", "ERROR: Invalid session id"},
      {"_SESSION:1 COMPONENTS", "ERROR: Invalid session id"},
      // Ten of these within a minute, and the rest are refused without asking PAM.
      {"SECURITY SYSTEM:LOGIN kelvara-test-no-such-user wrong-password desk",
       "INVALID USER NAME OR PASSWORD"},
      {"THREAD MANAGER:SLOW:CHANGE EXIT AFTER EXCEPTION=NO", "OK"},
  };
  // Nothing changes what the listings show while the clients run.
  for (const char* listing : {"COMPONENTS", "THREAD MANAGER:COMPONENTS",
                              "THREAD MANAGER:MAIN:PARAMETERS", "THREAD MANAGER:MAIN:TASKS",
                              "SECURITY SYSTEM:PARAMETERS"}) {
    mix.push_back({listing, console(listing)});
    ASSERT_NE(std::string::npos, mix.back().reply.find("\r\n")) << listing;
  }

  const int lines = linesPerClient();
  std::vector<std::unique_ptr<LineClient>> clients;
  std::vector<LineClient*> watched;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<LineClient>(port()));
    watched.push_back(clients.back().get());
  }
  auto guard = std::make_unique<StallGuard>(watched);
  // One after the other, each greeted before the next connects: the listening backlog is
  // 20, and a client whose handshake the kernel finished with a SYN cookie but dropped
  // from a full accept queue would wait for its greeting for good.
  for (const auto& client : clients) {
    std::string greeting;
    ASSERT_TRUE(client->connect(greeting)) << greeting;
  }

  Application::DCThread* worker = application_->threadManager().thread("MAIN");
  ASSERT_NE(nullptr, worker);
  const std::uint32_t passesBefore = worker->loopsCount();
  Failures failures;
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      LineClient& client = *clients[static_cast<std::size_t>(c)];
      std::string reply;
      for (int n = 0; n < lines; ++n) {
        const Line& line = mix[static_cast<std::size_t>(n + c) % mix.size()];
        bool whole = false;
        try {
          whole = client.ask(line.text, reply);
        } catch (const std::exception& error) {
          reply = error.what();
        }
        if (!whole || reply != line.reply) {
          failures.add("client " + std::to_string(c) + ", line " + std::to_string(n) + " " +
                       line.text + (whole ? " -> " : " -> not whole: ") + reply);
          if (!whole) return;  // the connection is out of step or gone
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  RecordProperty("lines", kClients * lines);
  RecordProperty("milliseconds", static_cast<int>(elapsed.count()));

  EXPECT_EQ(0, failures.count()) << failures.first();
  EXPECT_GT(worker->loopsCount(), passesBefore) << "the workers stood still meanwhile";
  // Every connection is still served, and ends when its client goes.
  for (const auto& client : clients) {
    std::string reply;
    EXPECT_TRUE(client->ask("PING", reply) && reply == "OK") << reply;
  }
  guard.reset();
  clients.clear();
  EXPECT_TRUE(allConnectionsEnded());
  expectServesANewClient();
}

TEST_F(TelnetLoadTest, GarbageAndCutLinesAreAnsweredOrDroppedAndTheDaemonGoesOn) {
  {
    // Bytes of every value but the line feed, in lines of up to 200, with telnet
    // negotiation and odd prefixes among them: each line is answered whole, and the
    // connection answers as before afterwards.
    LineClient client(port());
    Watchdog watchdog(client.tcp());
    std::string text;
    ASSERT_TRUE(client.connect(text)) << text;
    std::vector<std::string> garbage = {
        "\xff\xfd\x18\xff\xfb\x01",  // IAC DO TERMINAL-TYPE, IAC WILL ECHO
        std::string("\0NAME", 5),
        "\r",
        "\r\r\r",
        "\t \t",
        ":",
        "::::",
        "_SESSION:",
        "_SESSION: NAME",
        "_SESSION:99999999999999999999999 NAME",
        "_session:\xff\xfe NAME",
        "NAME:",
        "\x80\x81\xc0\xc1\xfe\xff",
    };
    std::minstd_rand random(4021);
    for (int n = 0; n < 300; ++n) {
      std::string line(random() % 200, ' ');
      for (char& byte : line) {
        byte = static_cast<char>(random() % 256);
        if (byte == '\n') byte = '\r';
      }
      garbage.push_back(std::move(line));
    }
    for (const std::string& line : garbage) {
      ASSERT_TRUE(client.ask(line, text)) << testing::PrintToString(line) << " -> " << text;
    }
    EXPECT_TRUE(client.ask("NAME", text)) << text;
    EXPECT_EQ("APPLICATION", text);
  }
  {
    // A line in pieces, and one a byte at a time: each answered once, when it is whole.
    LineClient client(port());
    Watchdog watchdog(client.tcp());
    std::string text;
    ASSERT_TRUE(client.connect(text)) << text;
    client.send("NA");
    client.send("ME");
    client.send("\r\n");
    EXPECT_TRUE(client.receive(text, kReplyEnd)) << text;
    EXPECT_EQ("APPLICATION\r\n\r\nDC >", text);
    for (const char byte : std::string_view("PING\r\n")) client.send(std::string(1, byte));
    EXPECT_TRUE(client.receive(text, kReplyEnd)) << text;
    EXPECT_EQ("OK\r\n\r\nDC >", text);
  }
  // Clients that leave in the middle of a line, or before they are greeted.
  for (const char* unfinished : {"NAME", "SECURITY SYSTEM:LOGIN someone pass", "\xff\xfd"}) {
    LineClient client(port());
    std::string text;
    ASSERT_TRUE(client.connect(text)) << text;
    client.send(unfinished);
  }
  {
    LineClient client(port());
    client.open();
  }
  EXPECT_TRUE(allConnectionsEnded());
  expectServesANewClient();
}

TEST_F(TelnetLoadTest, AClientThatNeverReadsHoldsUpOnlyItsOwnConnection) {
  LineClient stuck(port());
  Watchdog watchdog(stuck.tcp());
  std::string text;
  ASSERT_TRUE(stuck.connect(text)) << text;
  // Far more lines than the buffers of both sides hold, with replies many times longer
  // than the lines: the daemon's connection soon waits to write its reply, and then the
  // client waits to send.
  std::string block;
  while (block.size() < 4096) block += "COMPONENTS\n";
  constexpr std::size_t kBytes = std::size_t{128} << 20;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> finished{false};
  std::thread writer([&] {
    try {
      while (sent.load() < kBytes) {
        stuck.send(block);
        sent.fetch_add(block.size());
      }
    } catch (const std::exception&) {
      // Shut down below.
    }
    finished.store(true);
  });
  // The first block alone holds enough lines to fill the buffers with their replies.
  EXPECT_TRUE(support::waitUntil([&] { return sent.load() >= block.size(); }));
  expectServesANewClient();
  expectServesANewClient();
  EXPECT_FALSE(finished.load()) << "the daemon took every line without its replies being read";

  // The client gives up: its send fails, it closes, and the daemon's connection, which
  // waited to write, ends too.
  stuck.tcp().shutdown();
  writer.join();
  stuck.tcp().close();
  EXPECT_TRUE(allConnectionsEnded());
  expectServesANewClient();
}

TEST_F(TelnetLoadTest, FiveHundredConnectionsAtOnceGetTheBoundAndTheRestAreClosed) {
  constexpr int kConnections = 500;
  // Clients connecting together, wave after wave: no more at once than the listening
  // backlog (20) holds. A larger burst overflows the accept queue, and the kernel drops
  // the handshakes beyond it, to be retried after 1, 3, 7, 15 seconds: a test of the
  // kernel's patience rather than of the daemon.
  constexpr int kWave = 20;
  std::vector<std::unique_ptr<LineClient>> clients;
  std::vector<LineClient*> watched;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::make_unique<LineClient>(port()));
    watched.push_back(clients.back().get());
  }
  // A served client is greeted and its PING answered; a refused one is closed at once,
  // before a byte is sent (a reset, when its PING had arrived, counts the same).
  const std::string served = std::string(kGreetingEnd) + "OK" + std::string(kReplyEnd);
  std::atomic<int> servedCount{0};
  std::atomic<int> closedCount{0};
  Failures failures;
  {
    const StallGuard guard(watched);
    std::barrier waveDone(kWave);
    std::vector<std::thread> openers;
    for (int t = 0; t < kWave; ++t) {
      openers.emplace_back([&, t] {
        for (int c = t; c < kConnections; c += kWave) {
          LineClient& client = *clients[static_cast<std::size_t>(c)];
          std::string text;
          try {
            client.open();
            client.send("PING\n");
            if (client.receive(text, served)) {
              servedCount.fetch_add(1);
              text = served;
            }
          } catch (const std::exception& error) {
            // Reset by the daemon: text says whether anything came first.
            if (!client.tcp().isOpen()) text = error.what();
          }
          if (text.empty()) {
            closedCount.fetch_add(1);
          } else if (text != served) {
            failures.add("client " + std::to_string(c) + ": " + text);
          }
          // The daemon has taken every client of the wave before the next one connects.
          waveDone.arrive_and_wait();
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
  }
  EXPECT_EQ(0, failures.count()) << failures.first();
  EXPECT_EQ(static_cast<int>(TelnetDaemon::kMaxConnections), servedCount.load());
  EXPECT_EQ(kConnections - static_cast<int>(TelnetDaemon::kMaxConnections), closedCount.load());

  clients.clear();
  EXPECT_TRUE(allConnectionsEnded());
  expectServesANewClient();
}

}  // namespace
