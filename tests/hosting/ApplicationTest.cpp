/*
 * Checks what initialize() creates and in which order, and how processInput answers command lines.
 * The start tests write settings files, let a recording or the default factory build the tree,
 * then inspect the components and the log file. The command tests create an application without
 * calling initialize(), so they write no settings. Both fixtures destroy the application in
 * TearDown, while the configuration root, a member of the fixture, still exists.
 */
#include "hosting/DCApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hosting/AbstractSystem.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/ErrorManager.h"
#include "hosting/ExecutionEnviroment.h"
#include "hosting/SystemCollection.h"
#include "logging/LogFile.h"
#include "platform/Files.h"
#include "platform/ModuleVersionMark.h"
#include "platform/Modules.h"
#include "platform/Strings.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/RemoteSettings.h"
#include "support/StandardSettings.h"
#include "support/TempDir.h"
#include "threads/ThreadManager.h"

// The test executable stands for the main executable whose product version the
// application reports.
#ifndef KELVARA_VERSION
#define KELVARA_VERSION "0.0.0-test"
#endif
KELVARA_MODULE_VERSION_MARK();

namespace {

using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::DCObject;
using Application::ErrorManager;
using Application::ExecutionEnviroment;
using Application::KeyLocation;
using Application::LogFile;
using Application::PurgerManager;
using Application::SecuritySystem;
using Application::SystemCollection;
using Application::TelnetDaemon;
using Application::ThreadManager;
using support::ConfigurationRoot;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;
constexpr const char* kOperatorOnly = "ERROR: this command can only be issued by operator";
constexpr const char* kVersionsChild = "KELVARA_TEST_VERSIONS_CHILD";

// Records the order of the creating calls; can leave the systems collection out.
class RecordingFactory : public DCApplicationFactory {
 public:
  explicit RecordingFactory(bool withSystems) : withSystems_(withSystems) {}

  LogFile* createLogFile() override {
    calls.push_back("log file");
    return DCApplicationFactory::createLogFile();
  }
  ThreadManager* createThreadManager() override {
    calls.push_back("thread manager");
    // The flag is sampled during the call. After initialize() it is true anyway and would no
    // longer show that logging was on before the thread manager existed.
    loggingEnabledForThreadManager = DCApplication::application().isLoggingEnabled();
    return DCApplicationFactory::createThreadManager();
  }
  ErrorManager* createErrorManager(const KeyLocation& location, DCObject* owner) override {
    calls.push_back("error manager");
    errorManagerLocation = location;
    errorManagerOwner = owner;
    return DCApplicationFactory::createErrorManager(location, owner);
  }
  TelnetDaemon* createTelnetDaemon() override {
    calls.push_back("telnet daemon");
    return DCApplicationFactory::createTelnetDaemon();
  }
  PurgerManager* createPurgerManager() override {
    calls.push_back("purger manager");
    return DCApplicationFactory::createPurgerManager();
  }
  SecuritySystem* createSecuritySystem() override {
    calls.push_back("security system");
    return DCApplicationFactory::createSecuritySystem();
  }
  ExecutionEnviroment* createExecutionEnviroment(const KeyLocation& location) override {
    calls.push_back("execution environment");
    environmentLocation = location;
    return DCApplicationFactory::createExecutionEnviroment(location);
  }
  SystemCollection* createSystemCollection(const KeyLocation& location) override {
    calls.push_back("systems");
    systemsLocation = location;
    // The call is recorded before null is returned, so "systems" stands in calls even when the
    // tree gets no collection.
    return withSystems_ ? DCApplicationFactory::createSystemCollection(location) : nullptr;
  }

  std::vector<std::string> calls;
  bool loggingEnabledForThreadManager = false;
  KeyLocation errorManagerLocation;
  DCObject* errorManagerOwner = nullptr;
  KeyLocation environmentLocation;
  // Starts unlike a default KeyLocation, which is the value the order test expects to receive;
  // otherwise a call that never came would go unnoticed.
  KeyLocation systemsLocation{"unset", "unset", "unset"};

 private:
  bool withSystems_;
};

class ApplicationStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("logs"));
    logName_ = root_.file("logs/kelvara.log");
    // The log test depends on level 60: its message of level 10 is written and the one of level 61
    // is left out.
    root_.write("MAIN", "LOG FILE",
                {{"LOGGING LEVEL", "60"}, {"SIZE LIMIT", "10000000"}, {"FILE NAME", logName_}});
    // The thread named here is the one whose settings are written as THREADS/MAIN below. The
    // failure test deletes this file to make initialize() throw.
    root_.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "MAIN"}, {"OPERATIONAL", "NO"}});
    support::writeRemoteSettings(root_);
    support::writeErrorManagerSettings(root_);
    root_.write("THREADS", "DEFAULT",
                {{"PRIORITY LEVEL", "NO CHANGE"},
                 {"MAX SLEEP TIME", "1000"},
                 {"EXIT AFTER EXCEPTION", "NO"}});
    root_.write("THREADS", "MAIN", {});
  }

  void TearDown() override { support::destroyApplication(application_); }

  // application_ is set before initialize() runs, so TearDown still has the pointer when
  // initialize() throws. The factory is a local variable of the test and is gone by the time of
  // TearDown, so the teardown must not need it.
  DCApplication& start(DCApplicationFactory& factory) {
    application_ = factory.createApplication();
    application_->initialize();
    return *application_;
  }

  ConfigurationRoot root_;
  std::string logName_;
  DCApplication* application_ = nullptr;
};

TEST_F(ApplicationStartTest, StartsTheStandardComponentsInTheDesignedOrder) {
  RecordingFactory factory(false);
  DCApplication& application = start(factory);

  const std::vector<std::string> order = {
      "log file",       "thread manager",  "error manager",         "telnet daemon",
      "purger manager", "security system", "execution environment", "systems"};
  // The whole vector is compared, so an additional, repeated or swapped creating call fails the
  // test as well as an absent one.
  EXPECT_EQ(order, factory.calls);
  // Components after the log file may log while they initialise.
  EXPECT_TRUE(factory.loggingEnabledForThreadManager);
  EXPECT_EQ(KeyLocation("MAIN", "ERROR MANAGER", ""), factory.errorManagerLocation);
  EXPECT_EQ(&application, factory.errorManagerOwner);
  EXPECT_EQ(KeyLocation("MAIN", "EXECUTION ENVIROMENT", ""), factory.environmentLocation);
  EXPECT_EQ(KeyLocation(), factory.systemsLocation);

  // Without a systems collection the tree holds exactly these.
  std::vector<std::string> names;
  // components() yields the names alphabetically, not in the order of creation, and the expected
  // list is sorted to match. It has seven names for eight creating calls, because the systems call
  // returned null.
  for (const auto& [name, component] : application.components()) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"ERROR MANAGER", "EXECUTION ENVIROMENT", "LOG FILE",
                                      "PURGER MANAGER", "SECURITY SYSTEM", "TELNET DAEMON",
                                      "THREAD MANAGER"}),
            names);
  EXPECT_EQ(application.component("ERROR MANAGER"),
            static_cast<Application::DCComponent*>(application.errorManagerPointer()));
  EXPECT_EQ(nullptr, application.systemsPointer());
  EXPECT_EQ(application.component("LOG FILE"), application.logFilePointer());
  EXPECT_EQ(application.component("THREAD MANAGER"), application.threadManagerPointer());
  for (const auto& [name, component] : application.components()) {
    EXPECT_EQ(&application, component->owner()) << name;
  }
  EXPECT_TRUE(application.isLoggingEnabled());
}

TEST_F(ApplicationStartTest, ComponentsLogToTheLogFileFromStartUpOn) {
  RecordingFactory factory(false);
  DCApplication& application = start(factory);
  application.logError(10, "APPLICATION:AFTER START");
  application.logError(61, "APPLICATION:ABOVE THE LEVEL");

  const std::string text = support::readFile(logName_);
  // Position 0 means that the banner opens the file: nothing was logged ahead of it.
  EXPECT_EQ(0u, text.find("\r\n\r\nLogging started at "));
  // The execution environment attached itself to its worker while it initialised.
  EXPECT_NE(std::string::npos, text.find(" EXECUTION ENVIROMENT:Thread MAIN will be used\r\n"));
  EXPECT_NE(std::string::npos, text.find(" APPLICATION:AFTER START\r\n"));
  EXPECT_EQ(std::string::npos, text.find("ABOVE THE LEVEL"));

  // Once logging is disabled, nothing more is written.
  application.setLoggingEnabled(false);
  // Level 10 was written a moment ago, so the absence of this line can only come from the switch
  // and not from the level.
  application.logError(10, "APPLICATION:WHILE DISABLED");
  EXPECT_EQ(std::string::npos, support::readFile(logName_).find("WHILE DISABLED"));
}

TEST_F(ApplicationStartTest, DefaultFactoryAddsTheTopLevelSystems) {
  root_.write("SYSTEMS/A", "SYSTEM", {{"TYPE", "DUMMY"}, {"OPERATIONAL", "YES"}});
  // The system A gets error manager settings of its own, beside those that SetUp writes for the
  // application.
  support::writeErrorManagerSettings(root_, "SYSTEMS/A");
  DCApplicationFactory factory;
  DCApplication& application = start(factory);

  SystemCollection* systems = application.systemsPointer();
  ASSERT_NE(nullptr, systems);
  EXPECT_EQ(systems, application.component("SYSTEMS"));
  EXPECT_TRUE(systems->isTopLevel());
  EXPECT_NE(nullptr, systems->component("A"));
  // Seven standard components plus SYSTEMS make eight. A belongs to the collection and is not
  // counted here.
  EXPECT_EQ(8u, application.numberOfComponents());
}

TEST_F(ApplicationStartTest, FailureLeavesTheComponentsCreatedSoFarRegistered) {
  std::filesystem::remove(root_.file("MAIN/EXECUTION ENVIROMENT"));  // no THREAD NAME stored
  RecordingFactory factory(true);
  // Created without start(), so that initialize() alone stands inside EXPECT_THROW and a failure
  // while creating would not count as the expected one.
  application_ = factory.createApplication();

  EXPECT_THROW(application_->initialize(), std::exception);

  EXPECT_NE(nullptr, application_->component("LOG FILE"));
  EXPECT_NE(nullptr, application_->component("THREAD MANAGER"));
  EXPECT_EQ(nullptr, application_->component("SYSTEMS"));
  // The failing step is the last one recorded. The systems come next in the order and were not
  // asked for, although this factory would have made them.
  EXPECT_EQ(factory.calls.back(), "execution environment");
}

class ApplicationCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { application_ = factory_.createApplication(); }
  void TearDown() override { support::destroyApplication(application_); }

  // The console level is the default; the tests of the listings pass 9 or 10 to probe the limit
  // for operators.
  std::string command(const std::string& line, std::uint32_t level = kConsole) {
    return application_->processInput(line, level, "TEST");
  }

  ConfigurationRoot root_;
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
  support::TempDir dir_;
};

TEST_F(ApplicationCommandsTest, ProductVersionIsTheMainExecutables) {
  // Secures the premise first: the first loaded module is this executable and carries the version
  // compared below. Were it another one, the replies would be measured against the wrong value.
  ASSERT_EQ(KELVARA_VERSION,
            Tessam::moduleVersion(Tessam::loadedModules().front()).productVersion);
  // The command is recognised by its beginning and in either case. Even "PRODUCT VERSIONS" gets
  // the product version and not the list of modules.
  for (const char* line : {"PRODUCT VERSION", "product version", "PRODUCT VERSION OF THIS",
                           "PRODUCT VERSIONS"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(KELVARA_VERSION, command(line));
  }
}

TEST_F(ApplicationCommandsTest, VersionsListsEveryModule) {
  const std::vector<std::string> modules = Tessam::loadedModules();
  const std::string reply = command("VERSIONS EXTRA WORDS");
  const std::vector<std::string> entries = Tessam::parseWords(reply, '\n', "");
  // Equal counts must be established before the loop, which uses the same index for both vectors.
  ASSERT_EQ(modules.size(), entries.size());
  // Newlines separate the entries and do not end them, so the last module has none after it.
  EXPECT_NE('\n', reply.back());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::string& path = modules[i];
    if (Tessam::wordCount(path) > 1) continue;  // the quoted form has its own test
    // An entry is the path, the file version, the size in bytes and the time of the last write,
    // separated by single blanks.
    EXPECT_EQ(path + " " + Tessam::moduleVersion(path).fileVersion + " " +
                  std::to_string(Tessam::fileSize(path)) + " " +
                  Tessam::lastWriteTime(path).format("%Y%m%d %H%M%S"),
              entries[i]);
  }
}

// Run in a child process (see the next test): prints the VERSIONS reply.
TEST_F(ApplicationCommandsTest, VersionsChild) {
  if (std::getenv(kVersionsChild) == nullptr) GTEST_SKIP() << "runs only as a child";
  // The marks let the parent find the reply among the output that the test framework prints around
  // it.
  std::cout << "<<" << command("VERSIONS") << ">>" << std::flush;
}

TEST_F(ApplicationCommandsTest, VersionsQuotesAPathWithBlanks) {
  std::filesystem::create_directories(dir_.file("with blank"));
  const std::string copy = dir_.file("with blank/hosting tests");
  // The copy of this executable becomes the main module of the child, which puts a path with a
  // blank at the head of the child's list.
  std::filesystem::copy_file(Tessam::loadedModules().front(), copy);
  support::Process::Options options;
  // Without this variable the selected test would skip itself in the child.
  options.environment.push_back(std::string(kVersionsChild) + "=1");
  const support::Process::Result result = support::Process::run(
      copy, {"--gtest_filter=ApplicationCommandsTest.VersionsChild"}, options,
      std::chrono::seconds(60));
  ASSERT_EQ(0, result.status) << result.error;

  const std::size_t begin = result.output.find("<<");
  // A skipped test also ends with status 0, so only the mark proves that the child really asked
  // for the versions.
  ASSERT_NE(std::string::npos, begin) << result.output;
  const std::string expected = "<<\"" + copy + "\" " + KELVARA_VERSION + " " +
                               std::to_string(Tessam::fileSize(copy)) + " " +
                               Tessam::lastWriteTime(copy).format("%Y%m%d %H%M%S") + "\n";
  // Only the first entry is compared, since the libraries after it differ between machines. The
  // newline at the end of expected also requires that another module follows.
  EXPECT_EQ(expected, result.output.substr(begin, expected.size()));
}

TEST_F(ApplicationCommandsTest, DirsNullListsTheRootDrive) {
  // NULL, in either case, is a keyword here and not a path. The reply has the form name*flag, as
  // for ordinary directories.
  EXPECT_EQ("/*1\n", command("DIRS NULL"));
  EXPECT_EQ("/*1\n", command("dirs null"));
}

TEST_F(ApplicationCommandsTest, DirsListsSubdirectoriesWithTheirFlag) {
  // A directory whose name only matches in the case typed.
  const std::string base = dir_.file("MixedCase");
  std::filesystem::create_directories(base + "/Alpha/inner");
  std::filesystem::create_directories(base + "/beta");
  support::writeFile(base + "/plain file", "");

  struct Case {
    std::string line;
    std::string reply;
  };
  // The flag tells whether a directory has subdirectories itself: Alpha holds inner and gets 1,
  // beta is empty and gets 0. The plain file does not appear. An empty directory and an unreadable
  // one both give an empty reply, so a caller cannot tell them apart.
  const Case cases[] = {
      {"DIRS " + base, "Alpha*1\nbeta*0\n"},
      {"dirs \t " + base, "Alpha*1\nbeta*0\n"},     // leading blanks go
      {"DIRS " + base + "/beta", ""},                // no subdirectories
      {"DIRS " + base + "/missing", ""},             // cannot be read
      {"DIRS " + Tessam::toUpper(base), ""},         // the case is kept, so no such directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line));
  }
}

TEST_F(ApplicationCommandsTest, FilesListsPlainFilesInTheirOwnCase) {
  const std::string base = dir_.file("Listing");
  std::filesystem::create_directories(base + "/Sub");
  support::writeFile(base + "/File.TXT", "");
  support::writeFile(base + "/lower.txt", "");

  // Level 10 is enough; the console level is not required. Sub is missing from the reply because
  // directories are left out.
  EXPECT_EQ("File.TXT\nlower.txt\n", command("FILES " + base, 10));
  EXPECT_EQ("File.TXT\nlower.txt\n", command("files   " + base));
  EXPECT_EQ("", command("FILES " + base + "/Sub"));
  EXPECT_EQ("", command("FILES " + base + "/missing"));
}

TEST_F(ApplicationCommandsTest, ListingsAreOperatorCommands) {
  for (const std::string line : {"DIRS NULL", "DIRS /", "FILES /"}) {
    SCOPED_TRACE(line);
    // The limit is inclusive: 9 is refused and 10 is served.
    EXPECT_EQ(kOperatorOnly, command(line, 9));
    // Only the refusal is ruled out, because the contents of the root directory depend on the
    // machine.
    EXPECT_NE(kOperatorOnly, command(line, 10));
  }
}

// The unknown command comes back in upper case although it was typed in mixed case, whereas the
// paths given to DIRS and FILES keep theirs.
TEST_F(ApplicationCommandsTest, PathsAndOtherLinesGoToTheComponentCommands) {
  // A subcomponent path is routed, even when the rest is an application command.
  EXPECT_EQ("ERROR: component not found : NOSUCH", command("NOSUCH:VERSIONS"));
  // Anything else reaches the component commands.
  EXPECT_EQ("ERROR: unknown command NOSUCHCOMMAND", command("NoSuchCommand"));
  EXPECT_EQ("DCApplication", application_->type());
  EXPECT_TRUE(application_->isType("DCConfigurableComponent"));
}

}  // namespace
