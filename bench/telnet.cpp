// Round trips of the telnet protocol: an application as the framework starts it
// (configuration root in a fresh temporary directory, the log file at level 50 as in the
// demo, so that the telnet lines are formatted but not written) with its telnet daemon
// on 127.0.0.1, port 0, and 1, 8 and 64 clients at once, each sending NAME and reading
// the whole reply up to its prompt, again and again for a few seconds. As reference, a
// plain server in this program with one thread per connection that sends the same
// greeting and answers every line with the same bytes ("APPLICATION\r\n\r\nDC >", in
// one write, TCP_NODELAY as the daemon sets it). Prints rounds per second and the 99th
// percentile of the round-trip time of both side by side, with the processor time per
// round.
//
// Usage: bench_telnet [seconds per measurement]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "remote/TelnetDaemon.h"

namespace {

using Application::Configuration;
using Application::KeyLocation;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCommand = "NAME\n";
constexpr std::string_view kReply = "APPLICATION\r\n\r\nDC >";
constexpr std::string_view kGreeting =
    "Welcome to server application\r\n You are connected to  APPLICATION\r\n Your current "
    "access level is 0\r\nDC >";
constexpr std::string_view kPrompt = "DC >";
constexpr int kClientCounts[] = {1, 8, 64};
// Rounds each client makes before the clock starts (connections warm, threads running).
constexpr int kWarmUpRounds = 20;

std::filesystem::path makeTemporaryRoot() {
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelvara-bench-telnet-" + std::to_string(random()));
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot create a temporary configuration root");
}

// The settings an application needs to start with its telnet daemon on a free port.
void writeSettings(const std::filesystem::path& root) {
  struct Setting {
    const char* profile;
    const char* application;
    const char* key;
    std::string value;
  };
  const Setting settings[] = {
      {"MAIN", "LOG FILE", "FILE NAME", (root / "kelvara.log").string()},
      {"MAIN", "LOG FILE", "LOGGING LEVEL", "50"},
      {"MAIN", "LOG FILE", "SIZE LIMIT", "10000000"},
      {"MAIN", "EXECUTION ENVIROMENT", "THREAD NAME", "NULL"},
      {"MAIN", "EXECUTION ENVIROMENT", "OPERATIONAL", "NO"},
      {"MAIN", "TELNET DAEMON", "PORT", "0"},
      {"MAIN", "TELNET DAEMON", "ACCEPT CONNECTIONS FROM", "127.0.0.1"},
      {"MAIN", "TELNET DAEMON", "THREAD NAME", "NULL"},
      {"MAIN", "TELNET DAEMON", "OPERATIONAL", "YES"},
      {"MAIN", "TELNET DAEMON", "PRIORITY LEVEL", "NO CHANGE"},
      {"MAIN", "TELNET DAEMON", "MAX SLEEP TIME", "1000"},
      {"MAIN", "TELNET DAEMON", "EXIT AFTER EXCEPTION", "NO"},
      {"MAIN", "SECURITY SYSTEM", "SESSION TIMEOUT", "600000"},
      {"MAIN", "SECURITY SYSTEM", "ADMINISTRATORS GROUP NAME", "kelvara-bench-no-such-group"},
      {"MAIN", "SECURITY SYSTEM", "OPERATORS GROUP NAME", "kelvara-bench-no-such-group"},
      {"MAIN", "SECURITY SYSTEM", "DEFAULT ACCESS LEVEL", "0"},
      {"MAIN", "SECURITY SYSTEM", "THREAD NAME", "NULL"},
      {"MAIN", "SECURITY SYSTEM", "OPERATIONAL", "YES"},
      {"THREADS", "DEFAULT", "PRIORITY LEVEL", "NO CHANGE"},
      {"THREADS", "DEFAULT", "MAX SLEEP TIME", "1000"},
      {"THREADS", "DEFAULT", "EXIT AFTER EXCEPTION", "NO"},
  };
  for (const Setting& setting : settings) {
    Configuration::config().addOrReplaceKey(
        KeyLocation(setting.profile, setting.application, setting.key), setting.value);
  }
}

// The reference: one thread per connection, each line answered with the daemon's reply.
class ReferenceServer {
 public:
  ReferenceServer()
      : server_(Pennock::Address::any(0), Application::AbstractDaemon::kBacklog),
        accepter_([this] { accept(); }) {}
  ~ReferenceServer() {
    server_.shutdown();
    accepter_.join();
    // The accepter has ended: the lists are this thread's now.
    for (const auto& connection : connections_) connection->shutdown();
    for (std::thread& thread : threads_) thread.join();
  }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  std::uint16_t port() const { return server_.address().hostPort(); }

 private:
  void accept() {
    while (std::unique_ptr<Pennock::TcpConnection> accepted = server_.acceptConnection()) {
      accepted->setNoDelay();
      Pennock::TcpConnection* connection = accepted.get();
      connections_.push_back(std::move(accepted));
      threads_.emplace_back([connection] { serve(*connection); });
    }
  }

  static void serve(Pennock::TcpConnection& connection) {
    try {
      connection.write(kGreeting);
      char block[4096];
      while (const std::size_t count = connection.read(block, sizeof block)) {
        for (std::size_t i = 0; i < count; ++i) {
          if (block[i] == '\n') connection.write(kReply);
        }
      }
    } catch (const std::exception&) {
      // The client went away while a reply was being written.
    }
  }

  Pennock::TcpServer server_;
  // Filled by the accepter only; read by the destructor after it has ended.
  std::vector<std::unique_ptr<Pennock::TcpConnection>> connections_;
  std::vector<std::thread> threads_;
  std::thread accepter_;  // last: starts once the members above exist
};

// Reads until the text ends with the prompt; false when the server closed first or sent
// more than one answer.
bool readUntilPrompt(Pennock::TcpConnection& connection, std::string& text) {
  char block[4096];
  text.clear();
  for (;;) {
    const std::size_t count = connection.read(block, sizeof block);
    if (count == 0) return false;
    text.append(block, count);
    const std::size_t prompt = text.find(kPrompt);
    if (prompt != std::string::npos) return prompt + kPrompt.size() == text.size();
  }
}

struct Figures {
  double roundsPerSecond = 0;
  double p99Milliseconds = 0;
  double p50Milliseconds = 0;
  // Processor time of the whole program (clients and server) per round: steadier than
  // the rounds per second on a machine that other work shares.
  double cpuMicrosecondsPerRound = 0;
};

// The clients against the server on the port for the time given.
Figures measure(std::uint16_t port, int clients, std::chrono::milliseconds duration) {
  // One after the other, each greeted before the next connects: a burst beyond the
  // listening backlog may leave a client whose handshake the kernel completed with a SYN
  // cookie but whose connection it dropped from the full accept queue, and such a client
  // would wait for its greeting for good.
  std::vector<std::unique_ptr<Pennock::TcpClient>> connections;
  for (int c = 0; c < clients; ++c) {
    connections.push_back(std::make_unique<Pennock::TcpClient>("127.0.0.1", port));
    connections.back()->open();
    std::string greeting;
    if (!readUntilPrompt(*connections.back(), greeting) || greeting != kGreeting) {
      throw std::runtime_error("no greeting: " + greeting);
    }
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::vector<std::int64_t>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<std::int64_t>& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(1 << 16);
      try {
        Pennock::TcpClient& client = *connections[static_cast<std::size_t>(c)];
        std::string text;
        for (int round = 0; round < kWarmUpRounds; ++round) {
          client.write(kCommand);
          if (!readUntilPrompt(client, text) || text != kReply) throw std::runtime_error(text);
        }
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        while (!stop.load(std::memory_order_relaxed)) {
          const auto sent = Clock::now();
          client.write(kCommand);
          if (!readUntilPrompt(client, text) || text != kReply) throw std::runtime_error(text);
          mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent)
                             .count());
        }
      } catch (const std::exception& error) {
        if (failures.fetch_add(1) == 0) std::fprintf(stderr, "client: %s\n", error.what());
        ready.fetch_add(1);
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  go.store(true);
  std::this_thread::sleep_for(duration);
  stop.store(true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  for (std::thread& thread : threads) thread.join();
  if (failures.load() != 0) {
    throw std::runtime_error(std::to_string(failures.load()) + " clients failed");
  }

  std::vector<std::int64_t> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  Figures figures;
  if (all.empty()) return figures;
  figures.roundsPerSecond = static_cast<double>(all.size()) / seconds;
  figures.cpuMicrosecondsPerRound = cpuSeconds * 1e6 / static_cast<double>(all.size());
  const auto percentile = [&all](double share) {
    const std::size_t at =
        std::min(all.size() - 1, static_cast<std::size_t>(share * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    return static_cast<double>(all[at]) / 1e6;
  };
  figures.p50Milliseconds = percentile(0.50);
  figures.p99Milliseconds = percentile(0.99);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const double secondsEach = argc > 1 ? std::strtod(argv[1], nullptr) : 3.0;
  const auto duration = std::chrono::milliseconds(static_cast<long>(secondsEach * 1000));
  const std::filesystem::path root = makeTemporaryRoot();
  int status = 0;
  try {
    Configuration::setConfigPath(root.string());
    writeSettings(root);
    Application::DCApplicationFactory factory;
    std::unique_ptr<Application::DCApplication> application(factory.createApplication());
    application->initialize();
    application->postInitializationSemaphore();
    const std::uint16_t daemonPort = application->telnetDaemon().listeningPort();

    std::printf("telnet round trips: \"NAME\" and its %zu-byte reply, %.1f s per measurement\n",
                kReply.size(), secondsEach);
    std::printf("%7s | %12s %7s %7s %7s | %12s %7s %7s %7s | %7s\n", "clients", "daemon r/s",
                "p50 ms", "p99 ms", "cpu us", "ref r/s", "p50 ms", "p99 ms", "cpu us",
                "d/ref");
    Figures atEight[2];
    for (const int clients : kClientCounts) {
      const Figures daemon = measure(daemonPort, clients, duration);
      Figures reference;
      {
        ReferenceServer server;
        reference = measure(server.port(), clients, duration);
      }
      if (clients == 8) {
        atEight[0] = daemon;
        atEight[1] = reference;
      }
      std::printf("%7d | %12.0f %7.3f %7.3f %7.1f | %12.0f %7.3f %7.3f %7.1f | %7.2f\n", clients,
                  daemon.roundsPerSecond, daemon.p50Milliseconds, daemon.p99Milliseconds,
                  daemon.cpuMicrosecondsPerRound, reference.roundsPerSecond,
                  reference.p50Milliseconds, reference.p99Milliseconds,
                  reference.cpuMicrosecondsPerRound,
                  reference.roundsPerSecond > 0 ? daemon.roundsPerSecond / reference.roundsPerSecond
                                                : 0);
      std::fflush(stdout);
    }
    const bool met = atEight[0].roundsPerSecond >= atEight[1].roundsPerSecond / 2 &&
                     atEight[0].p99Milliseconds < 5.0;
    std::printf("goal at 8 clients (at least half the reference's rounds/s, p99 below 5 ms): %s\n",
                met ? "met" : "missed");
    Application::destroyApplication(application);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_telnet: %s\n", error.what());
    status = 1;
  }
  Configuration::destroy();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
