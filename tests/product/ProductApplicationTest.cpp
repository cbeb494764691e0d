/*
 * Starts the whole product from configuration sections written as files and checks what comes up:
 * which components exist, which operator commands they accept or refuse, and what a second start
 * rebuilds. The fixture writes the common sections, a test adds its own, and start() then creates
 * and initializes the application, so the sections have to be in place before it. Commands go in
 * as text through processInput(), and their effect is checked both in the component tree and in
 * the section files.
 */
#include "product/ZedazuvoApplication.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "configuration/Configuration.h"
#include "product/FileMover.h"
#include "product/FileTransferLog.h"
#include "product/FileTransferManager.h"
#include "product/RebootTask.h"
#include "product/ZedazuvoFactory.h"
#include "product/ZedazuvoManager.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/RemoteSettings.h"
#include "threads/ThreadManager.h"

namespace {

using Application::DCApplication;
using Application::DCComponent;
using support::ConfigurationRoot;
using Zedazuvo::FileTransferLog;
using Zedazuvo::FileTransferManager;
using Zedazuvo::RebootTask;
using Zedazuvo::ZedazuvoApplication;
using Zedazuvo::ZedazuvoFactory;
using Zedazuvo::ZedazuvoManager;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;

// A reboot task's complete section: every parameter it reads has no default.
ConfigurationRoot::Keys rebootSection(const std::string& computer) {
  // MAIN is the worker the fixture sets up under THREADS, and the first test looks for NIGHTLY in
  // that worker's task list; another name here would break that check.
  return {{"TASK PRIORITY", "0"},
          {"THREAD NAME", "MAIN"},
          {"OPERATIONAL", "NO"},
          {"ACTION TIME", "03:00"},
          {"ACTION DAY OF WEEK", "SUNDAY"},
          {"ACTION FREQUENCY", "ONCE PER DAY"},
          {"REMOTE COMPUTER NAME", computer},
          {"REBOOT AFTER SHUTDOWN", "YES"},
          {"FORCE APPLICATIONS TO CLOSE", "NO"},
          {"MESSAGE TO DISPLAY", "going down"},
          {"REBOOT DELAY", "60"}};
}

// application_ is a plain pointer that TearDown() hands to the support code for destruction. That
// happens before the members go, so root_ and factory_ outlive the application.
class ProductApplicationTest : public ::testing::Test {
 protected:
  // The first test compares the complete list of components, so a section added or dropped here
  // may change what it has to expect.
  void SetUp() override {
    root_.write("MAIN", "LOG FILE",
                {{"LOGGING LEVEL", "60"},
                 {"SIZE LIMIT", "10000000"},
                 {"FILE NAME", root_.file("kelvara.log")}});
    root_.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "MAIN"}, {"OPERATIONAL", "NO"}});
    support::writeRemoteSettings(root_);
    root_.write("MAIN", "FILE TRANSFER LOG", {{"FILE NAME", root_.file("transfer.log")}});
    root_.write("THREADS", "DEFAULT",
                {{"PRIORITY LEVEL", "NO CHANGE"},
                 {"MAX SLEEP TIME", "1000"},
                 {"EXIT AFTER EXCEPTION", "NO"}});
    root_.write("THREADS", "MAIN", {});
  }
  void TearDown() override { support::destroyApplication(application_); }

  // application_ is assigned before initialize() runs, so an application whose initialization
  // throws can still be destroyed by TearDown(). The downcast relies on the factory making a
  // ZedazuvoApplication.
  ZedazuvoApplication& start() {
    application_ = factory_.createApplication();
    application_->initialize();
    return static_cast<ZedazuvoApplication&>(*application_);
  }
  // Exceptions pass through to the test, which the check of the refused file mover relies on; the
  // refusals for the managers come back as reply text instead.
  std::string command(const std::string& line) {
    return application_->processInput(line, kConsole, "TEST");
  }
  // The names come in the iteration order of components(). The tests compare whole vectors, so a
  // missing name, an extra one or a changed order fails alike.
  static std::vector<std::string> names(const DCComponent& component) {
    std::vector<std::string> result;
    for (const auto& [name, child] : component.components()) result.push_back(name);
    return result;
  }
  // A section is one file named after its application, in a directory named after its profile:
  // ("ZEDAZUVOS", "LAB") is ZEDAZUVOS/LAB under the root.
  bool stored(const std::string& profile, const std::string& application) const {
    return std::filesystem::exists(root_.file(profile + "/" + application));
  }

  ConfigurationRoot root_;
  ZedazuvoFactory factory_;
  DCApplication* application_ = nullptr;
};

TEST_F(ProductApplicationTest, StartsTheFrameworkComponentsAndTheProductsOwn) {
  // DEFAULT gets a complete section, so its absence from the manager's tasks cannot be put down to
  // missing values.
  root_.write("ZEDAZUVOS", "DEFAULT", rebootSection("ignored"));
  root_.write("ZEDAZUVOS", "NIGHTLY", rebootSection("alpha"));
  root_.write("ZEDAZUVOS", "WEEKLY", rebootSection("beta"));
  ZedazuvoApplication& application = start();

  // No error manager and no systems collection, yet it starts.
  EXPECT_EQ((std::vector<std::string>{"EXECUTION ENVIROMENT", "FILE TRANSFER LOG",
                                      "FILE TRANSFER MANAGER", "LOG FILE", "PURGER MANAGER",
                                      "SECURITY SYSTEM", "TELNET DAEMON", "THREAD MANAGER",
                                      "ZEDAZUVO MANAGER"}),
            names(application));
  EXPECT_EQ(nullptr, application.systemsPointer());
  EXPECT_EQ(&application, ZedazuvoApplication::instance());

  struct Expected {
    const char* name;
    DCComponent* accessor;
    const char* type;
  };
  const Expected expected[] = {
      {"ZEDAZUVO MANAGER", &application.zedazuvoManager(), "Zedazuvo Manager"},
      {"FILE TRANSFER MANAGER", &application.fileTransferManager(), "File Transfer Manager"},
      {"FILE TRANSFER LOG", &application.fileTransferLog(), "FormatedLogFile"},
  };
  // The accessor and the lookup by name must lead to the same object, not to two of the same type.
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(application.component(e.name), e.accessor);
    EXPECT_EQ(e.type, e.accessor->type());
    EXPECT_EQ(&application, e.accessor->owner());
  }

  // The DEFAULT section is never a task; each other section is one, at its own section.
  ZedazuvoManager& manager = application.zedazuvoManager();
  EXPECT_EQ((std::vector<std::string>{"NIGHTLY", "WEEKLY"}), names(manager));
  auto* nightly = dynamic_cast<RebootTask*>(manager.component("NIGHTLY"));
  ASSERT_NE(nullptr, nightly);
  EXPECT_EQ(Application::KeyLocation("ZEDAZUVOS", "NIGHTLY", ""), nightly->keyLocation());
  EXPECT_EQ(&manager, nightly->owner());
  EXPECT_FALSE(manager.hasDefaultComponent());
  EXPECT_EQ("APPLICATION:ZEDAZUVO MANAGER:NIGHTLY", nightly->fullName());
  // Attached to the worker its section names.
  EXPECT_NE(std::string::npos, command("THREAD MANAGER:MAIN:TASKS").find("NIGHTLY"));

  // Without a "FILE MOVERS" profile the file-transfer manager is empty.
  EXPECT_EQ(0u, application.fileTransferManager().numberOfComponents());
}

TEST_F(ProductApplicationTest, ManagersStayButTheirTasksGoForGood) {
  root_.write("ZEDAZUVOS", "NIGHTLY", rebootSection("alpha"));
  start();

  for (const char* manager : {"ZEDAZUVO MANAGER", "FILE TRANSFER MANAGER", "FILE TRANSFER LOG"}) {
    SCOPED_TRACE(manager);
    // rfind(text, 0) looks at position 0 alone, so a result of 0 means that the reply begins with
    // "ERROR: ".
    EXPECT_EQ(0u, command(std::string("REMOVE PERMANENTLY ") + manager).rfind("ERROR: ", 0));
    EXPECT_EQ(0u, command(std::string("REMOVE COMPONENT ") + manager).rfind("ERROR: ", 0));
    EXPECT_EQ(0u, command(std::string("RENAME ") + manager + " OTHER").rfind("ERROR: ", 0));
    EXPECT_NE(nullptr, application_->component(manager));
  }

  // A rename must carry the stored section along: the file DAILY exists afterwards, and the
  // permanent removal then deletes it together with the component.
  EXPECT_EQ("Component renamed", command("ZEDAZUVO MANAGER:RENAME NIGHTLY DAILY"));
  EXPECT_TRUE(stored("ZEDAZUVOS", "DAILY"));
  EXPECT_EQ("OK", command("ZEDAZUVO MANAGER:REMOVE PERMANENTLY DAILY"));
  EXPECT_FALSE(stored("ZEDAZUVOS", "DAILY"));
  EXPECT_EQ(0u, application_->component("ZEDAZUVO MANAGER")->numberOfComponents());
}

TEST_F(ProductApplicationTest, OperatorAddsTasksThatTheNextStartRebuilds) {
  start();
  EXPECT_EQ("OK",
            command("ZEDAZUVO MANAGER:ADD CONFIGURABLECOMPONENT 'LAB' 'TASK PRIORITY=0' "
                    "'THREAD NAME=NULL' 'OPERATIONAL=NO' 'ACTION DAY OF WEEK=MONDAY' "
                    "'ACTION FREQUENCY=ONCE PER DAY' 'REMOTE COMPUTER NAME=lab-1' "
                    "'REBOOT AFTER SHUTDOWN=NO' 'FORCE APPLICATIONS TO CLOSE=YES' "
                    "'MESSAGE TO DISPLAY=bye' 'REBOOT DELAY=0'"));
  // The command names no class, so the manager it is sent to decides: this one makes a RebootTask,
  // while the file transfer manager answers the same command with a FileMover.
  EXPECT_NE(nullptr, dynamic_cast<RebootTask*>(
                         application_->component("ZEDAZUVO MANAGER")->component("LAB")));
  EXPECT_TRUE(stored("ZEDAZUVOS", "LAB"));

  // A file mover without its values is refused and leaves nothing stored; with them it
  // is made, and stored for the next start.
  EXPECT_THROW(command("FILE TRANSFER MANAGER:ADD CONFIGURABLECOMPONENT 'COPY'"),
               std::runtime_error);
  EXPECT_FALSE(stored("FILE MOVERS", "COPY"));
  EXPECT_EQ("OK", command("FILE TRANSFER MANAGER:ADD CONFIGURABLECOMPONENT 'COPY' "
                          "'TASK PRIORITY=0' 'THREAD NAME=NULL' 'OPERATIONAL=NO' "
                          "'ACTION DAY OF WEEK=EVERY DAY' 'ACTION FREQUENCY=ALWAYS' "
                          "'FILE WILDCARD=*' 'SOURCE DIRECTORY=" +
                          root_.file("in") +
                          "' 'TEMPORARY EXTENSION=.part' 'TARGET DIRECTORY=" + root_.file("out") +
                          "' 'MAX FILES TO MOVE=0' 'OVERWRITE TARGET FILE=NEVER'"));
  EXPECT_TRUE(stored("FILE MOVERS", "COPY"));

  // The application goes before the configuration it was built from. start() then points
  // application_ at the second application, which is the one TearDown() destroys.
  support::destroyApplication(application_);
  // The store is read again from the files by the next start.
  Application::Configuration::destroy();
  ZedazuvoApplication& again = start();
  EXPECT_NE(nullptr, again.zedazuvoManager().component("LAB"));
  EXPECT_NE(nullptr, dynamic_cast<Zedazuvo::FileMover*>(
                         again.fileTransferManager().component("COPY")));
}

TEST_F(ProductApplicationTest, MissingTransferLogSettingsFailStartUp) {
  std::filesystem::remove(root_.file("MAIN/FILE TRANSFER LOG"));
  // start() is not used here because creation has to succeed and the exception is expected from
  // initialize() alone.
  application_ = factory_.createApplication();
  EXPECT_THROW(application_->initialize(), std::exception);
  // What was created before stays registered and goes with the application.
  EXPECT_NE(nullptr, application_->component("ZEDAZUVO MANAGER"));
  // The log itself is registered too, although it was its own section that was missing.
  EXPECT_NE(nullptr, application_->component("FILE TRANSFER LOG"));
}

}  // namespace
