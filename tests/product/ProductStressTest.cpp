// The product's tree under load: reboot tasks added, changed, renamed and removed for
// good on one thread while another records transfers and switches the transfer log's
// file, and a third moves the clock on an hour at a time, so that the workers run the
// reboot tasks' requests and the transfer log passes midnight again and again. Nothing
// may crash or race (the suite also runs under ThreadSanitizer); every recorded transfer
// is one whole line in exactly one file; a restart rebuilds the reboot tasks that the
// commands acknowledged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "platform/TimeStamp.h"
#include "product/FileTransferLog.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"
#include "product/ZedazuvoManager.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "support/Files.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

using Application::Configuration;
using Application::DCApplication;
using Tessam::Clock;
using Tessam::TimeStamp;
using Zedazuvo::ZedazuvoApplication;

constexpr auto kRunTime = std::chrono::milliseconds(2000);

class ProductStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
    root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "1000"}});
    root_.write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", logs_.file("a.log")}});
    // Each request appends one byte: the runs can be counted.
    support::writeFile(logs_.file("shutdown"),
                       "#!/bin/sh\nprintf x >> '" + logs_.file("requests") + "'\n");
    std::filesystem::permissions(logs_.file("shutdown"), std::filesystem::perms::owner_all);
    // Earlier than the files' own times, so that opening a file never sets it aside.
    Clock::setForTesting(TimeStamp::fromLocal(2026, 3, 1, 0, 30));
  }
  void TearDown() override {
    Application::destroyApplication(application_);
    Clock::resetForTesting();
  }

  void start() {
    application_.reset(factory_.createApplication());
    application_->initialize();
    application_->postInitializationSemaphore();
  }
  std::string ask(const std::string& command) {
    try {
      return application_->processInput(command, 100, "STRESS");
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  ZedazuvoApplication& product() { return static_cast<ZedazuvoApplication&>(*application_); }

  support::TempDir logs_;  // the transfer logs and the request counter
  support::ConfigurationRoot root_;
  // Points the shutdown requests at the test's program.
  support::ScopedVariable command_{"KELVARA_SHUTDOWN_COMMAND",
                                  logs_.file("shutdown").c_str()};
  Zedazuvo::ZedazuvoFactory factory_;
  std::unique_ptr<DCApplication> application_;
};

TEST_F(ProductStressTest, TasksChangeWhileTheyRunAndEveryTransferIsOneWholeLine) {
  start();
  std::atomic<bool> running{true};
  std::set<std::string> stored;  // the reboot tasks the commands left, besides the demo's
  std::thread tasks([&] {
    for (int serial = 0; running.load(); ++serial) {
      const std::string name = "R" + std::to_string(serial % 4);
      const std::string path = "ZEDAZUVO MANAGER:" + name;
      if (ask("ZEDAZUVO MANAGER:ADD CONFIGURABLECOMPONENT '" + name +
              "' 'TASK PRIORITY=0' 'THREAD NAME=SLOW' 'OPERATIONAL=YES' "
              "'ACTION DAY OF WEEK=EVERY DAY' 'ACTION FREQUENCY=EVERY HOUR' "
              "'REMOTE COMPUTER NAME=host-" + name + "' 'REBOOT AFTER SHUTDOWN=NO' "
              "'FORCE APPLICATIONS TO CLOSE=NO' 'MESSAGE TO DISPLAY=m' 'REBOOT DELAY=5'") == "OK") {
        stored.insert(name);
      }
      ask(path + ":MODIFY MESSAGE TO DISPLAY=message " + std::to_string(serial));
      ask(path + ":PARAMETERS");
      ask("ZEDAZUVO MANAGER:COMPONENTS");
      if (serial % 3 == 0 && ask("ZEDAZUVO MANAGER:REMOVE PERMANENTLY " + name) == "OK") {
        stored.erase(name);
      }
      if (serial % 3 == 1 &&
          ask("ZEDAZUVO MANAGER:RENAME " + name + " " + name + "X") == "Component renamed") {
        stored.erase(name);
        if (ask("ZEDAZUVO MANAGER:REMOVE PERMANENTLY " + name + "X") != "OK") {
          stored.insert(name + "X");
        }
      }
    }
  });
  int events = 0;
  std::thread transfers([&] {
    auto nextSwitch = std::chrono::steady_clock::now() + kRunTime / 3;
    int switches = 0;
    for (int serial = 0; running.load(); ++serial) {
      product().fileTransferLog().logFileEvent("STRESS", "/src/" + std::to_string(serial),
                                               "/dst/" + std::to_string(serial), "COPY",
                                               TimeStamp(), 1234, 0, "");
      ++events;
      // Now and then, but seldom enough for several midnights to pass in each file.
      if (std::chrono::steady_clock::now() >= nextSwitch) {
        ask(std::string("FILE TRANSFER LOG:MODIFY FILE NAME=") +
            logs_.file(++switches % 2 == 1 ? "b.log" : "a.log"));
        nextSwitch += kRunTime / 3;
      }
    }
  });
  std::thread clock([&] {
    while (running.load()) {
      Clock::advanceForTesting(3600 * 1000);
      ask("THREAD MANAGER:SLOW:TASKS");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(kRunTime);
  running.store(false);
  tasks.join();
  transfers.join();
  clock.join();

  // Every event is one whole line, in one of the files (set aside or current).
  const std::regex line(
      "\\d\\d:\\d\\d:\\d\\d STRESS COPY \"/src/(\\d+)\" \"/dst/\\1\" "
      "\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d 1234 0 -\r");
  std::set<int> seen;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("a.log", 0) != 0 && name.rfind("b.log", 0) != 0) continue;
    ++files;
    std::ifstream in(entry.path());
    for (std::string text; std::getline(in, text);) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, line)) << name << ": " << text;
      EXPECT_TRUE(seen.insert(std::stoi(match[1])).second) << "twice: " << text;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(events), seen.size());
  RecordProperty("events", events);
  RecordProperty("files", files);
  // The workers did run requests meanwhile.
  ASSERT_TRUE(std::filesystem::exists(logs_.file("requests")));
  RecordProperty("requests", static_cast<int>(support::readFile(logs_.file("requests")).size()));

  Application::destroyApplication(application_);
  Configuration::destroy();
  ASSERT_NO_THROW(start());
  std::set<std::string> rebuilt;
  for (const auto& [name, task] : product().zedazuvoManager().components()) rebuilt.insert(name);
  stored.insert("HOURLY RESTART");
  EXPECT_EQ(stored, rebuilt);
}

}  // namespace
