// Four command threads on one running tree while its workers run their tasks: listings,
// parameter reads, checks and changes, workers added, renamed, removed and removed for
// good, a task moved between workers, statistics counted, saved, read, added and
// removed. Nothing may crash or race (the suite also runs under ThreadSanitizer), and
// after a restart the stored configuration is the last one that a command acknowledged. The same again with eight telnet connections beside the
// four console threads, each sending the same mix over a socket to the application's
// daemon: every reply must come whole, followed by its prompt and nothing else.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/ErrorManager.h"
#include "remote/TelnetDaemon.h"
#include "statistics/StatisticsManager.h"
#include "remote/Watchdog.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "support/RemoteSettings.h"
#include "support/TelnetLineClient.h"

namespace {

using Application::Configuration;
using Application::DCApplication;
using Application::DCApplicationFactory;

constexpr auto kRunTime = std::chrono::seconds(3);
constexpr int kThreads = 4;  // on the console
constexpr int kTelnetClients = 8;

// What one command thread has been told, for the components only it touches.
struct Acknowledged {
  std::string sleepTime;                  // its own worker's "MAX SLEEP TIME"
  std::set<std::string> addedWorkers;     // stored workers it added and still has
  std::string taskWorker;                 // thread 0 only: where the task was moved
  int changes = 0;                        // changes it was told were made
};

// One connection to the application's telnet daemon, for one command thread: connected
// and greeted, or a throw.
std::unique_ptr<support::TelnetLineClient> telnetLine(std::uint16_t port) {
  auto line = std::make_unique<support::TelnetLineClient>(port);
  std::string greeting;
  if (!line->connect(greeting)) throw std::runtime_error("no greeting: " + greeting);
  return line;
}

class TreeStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
    // Short sleeps, so that the workers pass over their tasks often meanwhile.
    root_.write("THREADS", "MAIN", {{"MAX SLEEP TIME", "200"}});
    root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "500"}});
    // Telnet lines without a session at the installer level: they may do what the
    // console threads do.
    support::writeSecuritySystemSettings(root_, 30, "MAIN");
  }
  void TearDown() override { Application::destroyApplication(application_); }

  void start() {
    application_.reset(factory_.createApplication());
    application_->initialize();
    application_->postInitializationSemaphore();
  }

  std::string ask(const std::string& command, std::uint32_t level = 100) {
    commands_.fetch_add(1, std::memory_order_relaxed);
    try {
      return application_->processInput(command, level, "STRESS");
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // One command thread: a random mix, recording what was acknowledged. Its lines go
  // where ask sends them: to the console, or over a telnet connection.
  void run(int index, Acknowledged& acknowledged,
           const std::function<std::string(const std::string&)>& ask) {
    std::minstd_rand random(static_cast<unsigned>(index) * 7919u + 17u);
    const std::string own = "OWN" + std::to_string(index);
    const std::string ownPath = "THREAD MANAGER:" + own;
    int serial = 0;
    const auto until = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < until) {
      const std::string added = "T" + std::to_string(index) + "N" + std::to_string(serial % 3);
      std::string reply;
      switch (random() % 13) {
        case 0:
          ask("COMPONENTS");
          ask("THREAD MANAGER:COMPONENTS");
          break;
        case 1:
          ask("EXECUTION ENVIROMENT:PARAMETERS");
          ask("THREAD MANAGER:MAIN:TASKS");
          break;
        case 2:
          ask(ownPath + ":PARAMETERS");
          ask("THREAD MANAGER:COMPONENTS 1 3");
          break;
        case 3:
          ask("EXECUTION ENVIROMENT:CHECK THREAD NAME=SLOW");
          ask(ownPath + ":CHECK MAX SLEEP TIME=12");
          break;
        case 4: {
          const std::string value = std::to_string(1000 + random() % 9000);
          if (ask(ownPath + ":MODIFY MAX SLEEP TIME=" + value) == "OK") {
            acknowledged.sleepTime = value;
            ++acknowledged.changes;
          }
          ask(ownPath + ":CHANGE EXIT AFTER EXCEPTION=NO");
          break;
        }
        case 5:
          if (index == 0) {
            const std::string target = random() % 2 ? "MAIN" : "SLOW";
            if (ask("EXECUTION ENVIROMENT:MODIFY THREAD NAME=" + target) == "OK") {
              acknowledged.taskWorker = target;
              ++acknowledged.changes;
            }
          } else {
            ask("EXECUTION ENVIROMENT:CHANGE TASK PRIORITY=" + std::to_string(random() % 3));
            // Three threads change one parameter: memory and disk must agree at the end.
            ask("THREAD MANAGER:SLOW:MODIFY MAX SLEEP TIME=" + std::to_string(600 + index));
          }
          break;
        case 6:
          // Not stored: gone after a restart whatever happens to it.
          ask("THREAD MANAGER:ADD COMPONENT V" + std::to_string(index));
          break;
        case 7:
          ask("THREAD MANAGER:REMOVE COMPONENT V" + std::to_string(index));
          break;
        case 8:
          if (ask("THREAD MANAGER:ADD CONFIGURABLECOMPONENT '" + added +
                  "' 'MAX SLEEP TIME=3000'") == "OK") {
            acknowledged.addedWorkers.insert(added);
            ++acknowledged.changes;
          }
          ++serial;
          break;
        case 9:
          if (ask("THREAD MANAGER:REMOVE PERMANENTLY " + added) == "OK") {
            acknowledged.addedWorkers.erase(added);
          }
          ++serial;
          break;
        case 10: {
          const std::string renamed = added + "R";
          if (ask("THREAD MANAGER:RENAME " + added + " " + renamed) == "Component renamed") {
            acknowledged.addedWorkers.erase(added);
            acknowledged.addedWorkers.insert(renamed);
          }
          if (ask("THREAD MANAGER:REMOVE PERMANENTLY " + renamed) == "OK") {
            acknowledged.addedWorkers.erase(renamed);
          }
          ++serial;
          break;
        }
        case 11: {
          // Statistics: counted here, saved by the error manager's slices on MAIN, read,
          // added and removed by commands meanwhile.
          auto* statistics = dynamic_cast<Application::StatisticsManager*>(
              application_->errorManager().statisticsManager());
          if (statistics != nullptr) statistics->increaseStatistics(0, index, 0, 1);
          ask("ERROR MANAGER:STATISTICS:HOURLY:GET 0 " + std::to_string(index));
          const std::string name = "S" + std::to_string(index);
          ask("ERROR MANAGER:STATISTICS:ADD STATISTICS " + name);
          ask("ERROR MANAGER:NUMBER OF ITEMS");
          ask("ERROR MANAGER:STATISTICS:REMOVE STATISTICS " + name);
          break;
        }
        default:
          ask("THREAD MANAGER:" + own + ":GET RECORDS STATISTICS 1 0");
          ask("EXECUTION ENVIROMENT:REFRESH DEFAULT");
          break;
      }
    }
  }

  // The stress with the console threads and the telnet clients given, then the checks
  // after a restart.
  void stress(int telnetClients);

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
  std::atomic<int> commands_{0};
};

void TreeStressTest::stress(int telnetClients) {
  start();
  const int threadCount = kThreads + telnetClients;
  std::vector<Acknowledged> acknowledged(threadCount);
  for (int index = 0; index < threadCount; ++index) {
    const std::string own = "OWN" + std::to_string(index);
    ASSERT_EQ("OK", ask("THREAD MANAGER:ADD CONFIGURABLECOMPONENT '" + own +
                        "' 'MAX SLEEP TIME=500'"));
    acknowledged[index].sleepTime = "500";
  }
  acknowledged[0].taskWorker = "MAIN";

  // Connected one after the other, each greeted before the next: the daemon's backlog is
  // small, and a client dropped from a full accept queue would wait for its greeting.
  std::vector<std::unique_ptr<support::TelnetLineClient>> lines;
  std::vector<std::unique_ptr<remote_test::Watchdog>> watchdogs;
  for (int client = 0; client < telnetClients; ++client) {
    lines.push_back(telnetLine(application_->telnetDaemon().listeningPort()));
    watchdogs.push_back(std::make_unique<remote_test::Watchdog>(lines.back()->tcp()));
  }
  std::mutex malformedLock;  // guards malformed
  std::vector<std::string> malformed;

  std::vector<std::thread> threads;
  for (int index = 0; index < threadCount; ++index) {
    std::function<std::string(const std::string&)> issue;
    if (index < kThreads) {
      issue = [this](const std::string& command) { return ask(command); };
    } else {
      support::TelnetLineClient* line = lines[static_cast<std::size_t>(index - kThreads)].get();
      issue = [this, line, &malformedLock, &malformed](const std::string& command) {
        commands_.fetch_add(1, std::memory_order_relaxed);
        std::string reply;
        bool whole = false;
        try {
          whole = line->ask(command, reply);
        } catch (const std::exception& error) {
          reply = error.what();
        }
        if (!whole) {
          std::lock_guard<std::mutex> guard(malformedLock);
          malformed.push_back(command + " -> " + reply);
        }
        return reply;
      };
    }
    threads.emplace_back([this, index, &acknowledged, issue] {
      run(index, acknowledged[index], issue);
    });
  }
  for (std::thread& thread : threads) thread.join();
  watchdogs.clear();
  lines.clear();
  EXPECT_TRUE(malformed.empty()) << malformed.size() << " malformed replies, the first: "
                                 << (malformed.empty() ? std::string() : malformed.front());
  if (telnetClients != 0) {
    int telnetChanges = 0;
    for (int index = kThreads; index < threadCount; ++index) {
      telnetChanges += acknowledged[index].changes;
    }
    EXPECT_GT(telnetChanges, 0) << "no change over telnet was acknowledged: the checks "
                                   "below would prove nothing for those lines";
  }
  const auto sharedValue = [this] {
    const std::string listing = ask("THREAD MANAGER:SLOW:PARAMETERS");
    const std::size_t at = listing.find("MAX SLEEP TIME = ");
    return at == std::string::npos ? std::string() : listing.substr(at, 21);
  };
  const std::string inMemory = sharedValue();
  RecordProperty("commands", commands_.load());

  Application::destroyApplication(application_);
  Configuration::destroy();
  ASSERT_NO_THROW(start());

  EXPECT_EQ(inMemory, sharedValue()) << "what the last MODIFY left in memory is what is stored";
  const std::string workers = ask("THREAD MANAGER:COMPONENTS");
  for (int index = 0; index < threadCount; ++index) {
    SCOPED_TRACE(index);
    const std::string own = "OWN" + std::to_string(index);
    EXPECT_NE(std::string::npos,
              ask("THREAD MANAGER:" + own + ":PARAMETERS")
                  .find("MAX SLEEP TIME = " + acknowledged[index].sleepTime + " //"));
    for (int serial = 0; serial < 3; ++serial) {
      for (const char* suffix : {"", "R"}) {
        const std::string name =
            "T" + std::to_string(index) + "N" + std::to_string(serial) + suffix;
        const bool expected = acknowledged[index].addedWorkers.count(name) != 0;
        EXPECT_EQ(expected, workers.find(name + "#") != std::string::npos) << name;
      }
    }
    EXPECT_EQ(std::string::npos, workers.find("V" + std::to_string(index) + "#"));
  }
  EXPECT_NE(std::string::npos,
            ask("EXECUTION ENVIROMENT:PARAMETERS").find("THREAD NAME = " +
                                                         acknowledged[0].taskWorker + " //"));
  // Attached to that worker and to no other (the demo's other tasks run there too).
  const std::string other = acknowledged[0].taskWorker == "MAIN" ? "SLOW" : "MAIN";
  EXPECT_NE(std::string::npos, ask("THREAD MANAGER:" + acknowledged[0].taskWorker + ":TASKS")
                                   .find("EXECUTION ENVIROMENT\r\n"));
  EXPECT_EQ(std::string::npos,
            ask("THREAD MANAGER:" + other + ":TASKS").find("EXECUTION ENVIROMENT"));
}

TEST_F(TreeStressTest, CommandsOnFourThreadsKeepTheTreeAndTheStoreWhole) { stress(0); }

TEST_F(TreeStressTest, EightTelnetConnectionsBesideTheConsoleKeepTheTreeAndTheStoreWhole) {
  stress(kTelnetClients);
}

}  // namespace
