#include "purging/PurgerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "purging/FilePurger.h"
#include "support/ApplicationTeardown.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/StandardSettings.h"
#include "support/Wait.h"
#include "threads/ThreadManager.h"

namespace {

namespace fs = std::filesystem;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::FilePurger;
using Application::PurgerManager;
using support::ConfigurationRoot;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;

class PurgerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeApplicationSettings(root_);
    // The defaults: on MAIN, at every slice, everything older than a day in its own
    // directory. A and B keep some of them and set others.
    root_.write("PURGERS", "DEFAULT",
                {{"TASK PRIORITY", "0"},
                 {"THREAD NAME", "MAIN"},
                 {"OPERATIONAL", "YES"},
                 {"ACTION TIME", "00:00"},
                 {"ACTION DAY OF WEEK", "EVERY DAY"},
                 {"ACTION FREQUENCY", "ALWAYS"},
                 {"PURGE DIRECTORY", root_.file("default-dir")},
                 {"PROCESS SUBDIRECTORIES", "NO"},
                 {"FILE WILDCARD", "*"},
                 {"MAX FILES TO PURGE", "0"},
                 {"PURGE AGE", "1"}});
    root_.write("PURGERS", "A", {{"PURGE DIRECTORY", root_.file("a-dir")}});
    root_.write("PURGERS", "B",
                {{"PURGE DIRECTORY", root_.file("b-dir")},
                 {"OPERATIONAL", "NO"},
                 {"PURGE AGE", "30"}});
  }
  void TearDown() override {
    support::destroyApplication(application_);
    if (Application::ErrorLog::current() == &log_) Application::ErrorLog::install(nullptr);
  }

  DCApplication& start() {
    application_ = factory_.createApplication();
    application_->initialize();
    return *application_;
  }
  std::string command(const std::string& line) {
    return application_->processInput(line, kConsole, "TEST");
  }
  static std::vector<std::string> names(const DCComponent& component) {
    std::vector<std::string> result;
    for (const auto& [name, child] : component.components()) result.push_back(name);
    return result;
  }
  // A file written two days ago.
  std::string oldFile(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    support::writeFile(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    return path;
  }

  ConfigurationRoot root_;  // first: the store goes after the application
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
  support::CapturingLog log_;
};

TEST_F(PurgerManagerTest, BuildsTheDefaultApartAndOnePurgerPerOtherSection) {
  DCApplication& application = start();

  PurgerManager& manager = application.purgerManager();
  EXPECT_EQ(application.component("PURGER MANAGER"), &manager);
  EXPECT_EQ("PurgerManager", manager.type());
  EXPECT_TRUE(manager.isStandard());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), names(manager));

  ASSERT_TRUE(manager.hasDefaultComponent());
  EXPECT_EQ("FilePurger", manager.defaultComponent()->type());
  auto* a = dynamic_cast<FilePurger*>(manager.component("A"));
  auto* b = dynamic_cast<FilePurger*>(manager.component("B"));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(Application::KeyLocation("PURGERS", "A", ""), a->keyLocation());
  // Values A does not set come from DEFAULT; B's own win.
  EXPECT_EQ("1", a->parameter("PURGE AGE")->value());
  EXPECT_EQ("30", b->parameter("PURGE AGE")->value());
  EXPECT_EQ("ALWAYS", a->parameter("ACTION FREQUENCY")->value());
  // The purgers run on their worker; the default does not.
  EXPECT_EQ("A\r\nB\r\n", command("THREAD MANAGER:MAIN:TASKS"));
  EXPECT_EQ(nullptr, dynamic_cast<FilePurger&>(*manager.defaultComponent()).owningThread());
  EXPECT_TRUE(fs::is_directory(root_.file("default-dir")));  // its value was accepted

  // The manager stays; its purgers can go.
  EXPECT_EQ(0u, command("REMOVE PERMANENTLY PURGER MANAGER").rfind("ERROR: ", 0));
  EXPECT_FALSE(manager.canRemovePermanently());
  EXPECT_EQ(0u, command("PURGER MANAGER:REMOVE PERMANENTLY B").rfind("OK", 0));
  EXPECT_FALSE(fs::exists(root_.file("PURGERS/B")));
}

TEST_F(PurgerManagerTest, PurgersRunOnTheirWorkersAndTheDefaultNever) {
  const std::string ofA = oldFile(root_.file("a-dir/old.dat"));
  const std::string ofDefault = oldFile(root_.file("default-dir/old.dat"));
  start();
  Application::ErrorLog::install(&log_);
  application_->postInitializationSemaphore();

  // A runs at every slice of MAIN: after its second completion MAIN has made at least
  // one whole pass over its tasks.
  ASSERT_TRUE(support::waitUntil(
      [&] { return log_.count(50, "A:Purging completed. Files purged : 0") >= 1; }));
  EXPECT_EQ(1u, log_.count(50, "A:Purging completed. Files purged : 1"));
  EXPECT_FALSE(fs::exists(ofA));
  EXPECT_TRUE(fs::exists(ofDefault));
  for (const auto& [code, text] : log_.lines()) {
    EXPECT_NE(0u, text.rfind("DEFAULT:", 0)) << text;
    EXPECT_NE(0u, text.rfind("B:", 0)) << text;  // not operational
  }
}

}  // namespace
