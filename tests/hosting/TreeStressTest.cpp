// Four command threads on one running tree while its workers run their tasks: listings,
// parameter reads, checks and changes, workers added, renamed, removed and removed for
// good, a task moved between workers. Nothing may crash or race (the suite also runs
// under ThreadSanitizer), and after a restart the stored configuration is the last one
// that a command acknowledged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"

namespace {

using Application::Configuration;
using Application::DCApplication;
using Application::DCApplicationFactory;

constexpr auto kRunTime = std::chrono::seconds(3);
constexpr int kThreads = 4;

// What one command thread has been told, for the components only it touches.
struct Acknowledged {
  std::string sleepTime;                  // its own worker's "MAX SLEEP TIME"
  std::set<std::string> addedWorkers;     // stored workers it added and still has
  std::string taskWorker;                 // thread 0 only: where the task was moved
};

class TreeStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
    // Short sleeps, so that the workers pass over their tasks often meanwhile.
    root_.write("THREADS", "MAIN", {{"MAX SLEEP TIME", "200"}});
    root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "500"}});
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

  // One command thread: a random mix, recording what was acknowledged.
  void run(int index, Acknowledged& acknowledged) {
    std::minstd_rand random(static_cast<unsigned>(index) * 7919u + 17u);
    const std::string own = "OWN" + std::to_string(index);
    const std::string ownPath = "THREAD MANAGER:" + own;
    int serial = 0;
    const auto until = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < until) {
      const std::string added = "T" + std::to_string(index) + "N" + std::to_string(serial % 3);
      std::string reply;
      switch (random() % 12) {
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
          }
          ask(ownPath + ":CHANGE EXIT AFTER EXCEPTION=NO");
          break;
        }
        case 5:
          if (index == 0) {
            const std::string target = random() % 2 ? "MAIN" : "SLOW";
            if (ask("EXECUTION ENVIROMENT:MODIFY THREAD NAME=" + target) == "OK") {
              acknowledged.taskWorker = target;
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
        default:
          ask("THREAD MANAGER:" + own + ":GET RECORDS STATISTICS 1 0");
          ask("EXECUTION ENVIROMENT:REFRESH DEFAULT");
          break;
      }
    }
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
  std::atomic<int> commands_{0};
};

TEST_F(TreeStressTest, CommandsOnFourThreadsKeepTheTreeAndTheStoreWhole) {
  start();
  std::vector<Acknowledged> acknowledged(kThreads);
  for (int index = 0; index < kThreads; ++index) {
    const std::string own = "OWN" + std::to_string(index);
    ASSERT_EQ("OK", ask("THREAD MANAGER:ADD CONFIGURABLECOMPONENT '" + own +
                        "' 'MAX SLEEP TIME=500'"));
    acknowledged[index].sleepTime = "500";
  }
  acknowledged[0].taskWorker = "MAIN";

  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([this, index, &acknowledged] { run(index, acknowledged[index]); });
  }
  for (std::thread& thread : threads) thread.join();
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
  for (int index = 0; index < kThreads; ++index) {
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

}  // namespace
