// Commands that once answered "OK" or "ERROR" and left a configuration that the next
// start refused. Each row runs its lines on the demo configuration, takes the program
// down, starts it again from the files on disk, and checks that the start succeeds and
// the tree is what the replies said.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/DCComponent.h"
#include "configuration/Configuration.h"
#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "threads/ThreadManager.h"

namespace {

using Application::Configuration;
using Application::DCApplication;
using Application::DCApplicationFactory;

// The level LocalConsole hands to processInput; a row runs its commands at this level unless it
// names another.
constexpr std::uint32_t kConsole = 100;
// Too low for what installers and administrators may do: the privilege refusals below are asked
// for at this level, while 20 already passes the administrator check.
constexpr std::uint32_t kOperator = 10;

// One command with its answer. The table test compares the reply as a prefix before the restart
// but searches for it anywhere in the answer afterwards, so "" passes in both places.
struct Line {
  std::string command;
  std::string reply;  // expected beginning of the reply ("" = anything)
  std::uint32_t level = kConsole;
};

class RestartSafetyTest : public ::testing::Test {
 protected:
  // Copies the demo but starts nothing, because the table test starts the program once per row and
  // the other tests call start() themselves.
  void SetUp() override { support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path()); }
  void TearDown() override { Application::destroyApplication(application_); }

  void start() {
    // The pointer takes the object before initialize() runs, so if initialize() throws, TearDown()
    // still has the application to take down.
    application_.reset(factory_.createApplication());
    application_->initialize();
    application_->postInitializationSemaphore();
  }

  // Down and up again, reading every file anew.
  void restart() {
    // The application goes down before the configuration store is dropped, and dropping the store
    // is what makes start() go back to the files instead of what the old run held in memory.
    Application::destroyApplication(application_);
    Configuration::destroy();
    start();
  }

  // The reply, or the text of what escaped the command (as the console shows it).
  std::string ask(const std::string& command, std::uint32_t level = kConsole) {
    // Thrown and returned texts come out the same way, so a row need not know how a refusal
    // travels. Something not derived from std::exception would still escape and fail the test.
    try {
      return application_->processInput(command, level, "TEST");
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  bool stored(const std::string& profile, const std::string& application) const {
    return std::filesystem::exists(root_.path() + "/" + profile + "/" + application);
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  // Declared last so that it is destroyed first, while the factory and the directory it was
  // started from still exist.
  std::unique_ptr<DCApplication> application_;
};

TEST_F(RestartSafetyTest, NoCommandBreaksTheNextStart) {
  // 61,440 bytes keep the finished command below the 65,536-byte line limit, so the row reaches
  // the handling of references and is not turned away for its length.
  const std::string leaf(60 * 1024, 'x');
  // Each key doubles the one below it: resolved, K0 would be 60 KiB times 2^8.
  std::string explosive = "THREAD MANAGER:ADD CONFIGURABLECOMPONENT 'BIG' 'MAX SLEEP TIME=<K0>'";
  // K0 names K1 twice, and so on up to K7, which names K8 twice; K8 ends the chain with plain
  // text. Eight doublings make 256 copies, 15 MiB in all.
  for (int k = 0; k < 8; ++k) {
    explosive += " 'K" + std::to_string(k) + "=<K" + std::to_string(k + 1) + "><K" +
                 std::to_string(k + 1) + ">'";
  }
  explosive += " 'K8=" + leaf + "'";

  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<Line> afterRestart;
    const char* notStored = nullptr;  // a THREADS application that must not exist
  };
  // Renaming MAIN is refused for two separate reasons: tasks running on it and, once these are
  // removed, a task whose configuration still names it. The second row strips the tasks first to
  // reach the second refusal.
  const Case cases[] = {
      {"rename a worker that a task runs on",
       {{"THREAD MANAGER:RENAME MAIN FAST", "ERROR: thread MAIN holds tasks"}},
       {{"THREAD MANAGER:MAIN:TASKS", "EXECUTION ENVIROMENT"}}},
      {"remove for good a worker that a task is configured for",
       {{"THREAD MANAGER:MAIN:REMOVE ALL TASKS", "All Tasks removed from thread MAIN"},
        {"THREAD MANAGER:REMOVE PERMANENTLY MAIN",
         "ERROR: thread MAIN is configured for task APPLICATION:ERROR MANAGER"},
        {"THREAD MANAGER:RENAME MAIN FAST",
         "ERROR: thread MAIN is configured for task APPLICATION:ERROR MANAGER"}},
       {{"THREAD MANAGER:MAIN:TASKS", "EXECUTION ENVIROMENT"}}},
      {"rename a standard component",
       {{"RENAME \"LOG FILE\" JOURNAL", "ERROR: component can not be renamed"}},
       {{"LOG FILE:NAME", "LOG FILE"}}},
      {"remove a standard component",
       {{"REMOVE COMPONENT THREAD MANAGER", "ERROR: component can not be removed"},
        {"REMOVE PERMANENTLY EXECUTION ENVIROMENT", "ERROR: component can not be removed"}},
       {{"THREAD MANAGER:COMPONENTS", "MAIN#DCThread#0"}}},
      {"a new component with an invalid value",
       {{"THREAD MANAGER:ADD CONFIGURABLECOMPONENT 'BAD' 'MAX SLEEP TIME=abc'",
         "ERROR: Component BAD Parameter MAX SLEEP TIME value abc is invalid"}},
       {},
       "BAD"},
      {"a value that reads back as a reference",
       {{"LOG FILE:MODIFY FILE NAME=/x/log<xy>.log", "ERROR: 'FILE NAME' new value"}},
       {}},
      {"the default component's name",
       {{"THREAD MANAGER:ADD COMPONENT DEFAULT", "ERROR: invalid component name DEFAULT"},
        {"THREAD MANAGER:REMOVE PERMANENTLY DEFAULT", "ERROR: unknown component"}},
       {{"THREAD MANAGER:ADD COMPONENT EXTRA", "OK"}}},
      {"privileges of a new component's items",
       {{"THREAD MANAGER:ADD CONFIGURABLECOMPONENT 'HOT' 'PRIORITY LEVEL=TIME CRITICAL' "
         "'MAX SLEEP TIME=0'",
         "ERROR: this command can only be issued by installer", kOperator}},
       {},
       "HOT"},
      {"a name the reader would skip",
       {{"THREAD MANAGER:ADD CONFIGURABLECOMPONENT 'FAST.1'", "ERROR: invalid component name"},
        {"THREAD MANAGER:ADD COMPONENT MAIN~", "ERROR: invalid component name"}},
       {},
       "FAST.1"},
      {"references that explode",
       {{explosive, ""}},
       {},
       "BIG"},
      {"a new worker survives",
       {{"THREAD MANAGER:ADD CONFIGURABLECOMPONENT 'FAST' 'MAX SLEEP TIME=5000'", "OK"},
        {"THREAD MANAGER:ADD COMPONENT SPARE", "OK"},
        {"THREAD MANAGER:RENAME SPARE IDLE", "Component renamed"}},
       {{"THREAD MANAGER:FAST:PARAMETERS", ""}, {"THREAD MANAGER:COMPONENTS", "FAST#DCThread#0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT leaves the whole test, since the commands below need a started application.
    ASSERT_NO_THROW(start());
    for (const Line& line : c.lines) {
      // Cut to 80 characters because the command of the reference row is over 60 KiB long.
      SCOPED_TRACE(line.command.substr(0, 80));
      const std::string reply = ask(line.command, line.level);
      EXPECT_EQ(line.reply, reply.substr(0, line.reply.size()));
      // For the reference row, which accepts any wording, this bound is the one check on the reply
      // itself.
      EXPECT_LT(reply.size(), 4096u) << "a reply that repeats what it refused";
    }
    ASSERT_NO_THROW(restart());
    for (const Line& line : c.afterRestart) {
      SCOPED_TRACE(line.command);
      const std::string reply = ask(line.command, line.level);
      EXPECT_NE(std::string::npos, reply.find(line.reply)) << reply;
    }
    if (c.notStored != nullptr) {
      EXPECT_FALSE(stored("THREADS", c.notStored));
    }
    // The next row starts from the demo as shipped.
    Application::destroyApplication(application_);
    Configuration::destroy();
    // Copying alone would put the demo's files back but leave those a row had added, such as FAST
    // or IDLE under THREADS. The directories go only after the application is down.
    std::filesystem::remove_all(root_.path() + "/THREADS");
    std::filesystem::remove_all(root_.path() + "/MAIN");
    support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path());
  }
}

TEST_F(RestartSafetyTest, AWorkerAddedAgainTakesBackItsTask) {
  start();
  EXPECT_EQ("OK", ask("THREAD MANAGER:REMOVE COMPONENT MAIN"));
  EXPECT_EQ("OK", ask("THREAD MANAGER:ADD COMPONENT MAIN"));
  // The new MAIN starts without tasks although EXECUTION ENVIROMENT is still configured for it;
  // setting THREAD NAME again is what attaches the task.
  EXPECT_EQ("", ask("THREAD MANAGER:MAIN:TASKS"));
  // The same value as before: as designed an unchanged value did nothing at all.
  EXPECT_EQ("OK", ask("EXECUTION ENVIROMENT:MODIFY THREAD NAME=MAIN"));
  EXPECT_EQ("EXECUTION ENVIROMENT\r\n", ask("THREAD MANAGER:MAIN:TASKS"));
}

TEST_F(RestartSafetyTest, CheckObeysThePrivilegeRuleAndCreatesNothing) {
  start();
  // Lies inside the temporary root and does not exist yet, so a file found there later could only
  // come from the CHECK command.
  const std::string probe = root_.path() + "/probe.log";
  EXPECT_EQ("ERROR: this command can only be issued by installer",
            ask("LOG FILE:CHECK FILE NAME=" + probe, kOperator));
  EXPECT_FALSE(std::filesystem::exists(probe));
  EXPECT_EQ("ERROR: this command can only be issued by administrator",
            ask("LOG FILE:CHECK LOGGING LEVEL=5", kOperator));
  EXPECT_EQ("OK", ask("LOG FILE:CHECK LOGGING LEVEL=5", 20));
}

TEST_F(RestartSafetyTest, AnOversizedCommandLineIsRefusedUnrun) {
  start();
  // 29 characters of command plus 70,000 make 70,029 bytes, over the limit of 65,536.
  const std::string line = "THREAD MANAGER:ADD COMPONENT " + std::string(70000, 'A');
  EXPECT_EQ("ERROR: command line longer than 65536 bytes", ask(line));
  // Two is the count without the refused command; a worker made from a shortened line would be the
  // third.
  EXPECT_EQ(2u, application_->threadManager().numberOfComponents());
}

}  // namespace
