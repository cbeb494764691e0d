/*
 * Writes system profiles into a configuration root, lets a top-level SystemCollection build its
 * tree from them, and checks the tree, the log and the stored settings. Profiles have to be
 * written before createTopLevel, since the collection builds from what it finds during initialize.
 * Each nested collection belongs to the system above it, so the tests walk down from the
 * collection to a system and on to that system's own collection. An unknown type or a system that
 * fails to initialize costs that one system, whereas a missing type ends the initialisation of the
 * collection that meets it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "components/ComponentTree.h"
#include "configuration/Configuration.h"
#include "hosting/AbstractSystem.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "hosting/SystemCollection.h"
#include "hosting/SystemFactory.h"
#include "logging/ErrorManager.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/CurrentDirectory.h"
#include "support/Files.h"
#include "support/StandardSettings.h"

namespace {

using Application::AbstractSystem;
using Application::Configuration;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::KeyLocation;
using Application::SystemCollection;
using Application::SystemFactory;
using support::ConfigurationRoot;
using support::ScopedCapture;

class SystemsTest : public ::testing::Test {
 protected:
  // The application is created but not initialized here; the tests build the system collection
  // themselves, with the application as its owner.
  void SetUp() override { application_.reset(factory_.createApplication()); }

  // The collection goes before the application, because it was given a raw pointer to the
  // application as its owner. Tests that never build a collection leave systems_ null and skip
  // that part.
  void TearDown() override {
    if (systems_) {
      Application::destroySubtree(*systems_);
      systems_.reset();
    }
    application_.reset();
  }

  // A system sub-profile below the given "SYSTEMS" profile.
  void addSystem(const std::string& systemsProfile, const std::string& name,
                 const std::string& type, const char* operational) {
    // A null operational leaves the key out altogether, which is not the same as "NO": without the
    // key the system fails to initialize.
    std::vector<std::pair<std::string, std::string>> keys = {{"TYPE", type}};
    if (operational != nullptr) keys.emplace_back("OPERATIONAL", operational);
    // For a nested system the profile path repeats the pattern: "SYSTEMS/A/SYSTEMS" and "C" give
    // "SYSTEMS/A/SYSTEMS/C".
    root_.write(systemsProfile + "/" + name, "SYSTEM", keys);
    support::writeErrorManagerSettings(root_, systemsProfile + "/" + name);
  }

  // The application's collection: empty location, top-level.
  SystemCollection& createTopLevel() {
    // Stored in the member before initialize runs, so that TearDown still finds and destroys a
    // partly built collection when initialize throws.
    systems_ = std::make_unique<SystemCollection>(KeyLocation(), application_.get());
    systems_->setTopLevel();
    systems_->initialize();
    return *systems_;
  }

  ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
  std::unique_ptr<SystemCollection> systems_;
};

// The match is on the whole string: a change of case or one blank at either end makes the type
// unknown, and the factory then returns null instead of throwing.
TEST_F(SystemsTest, ApplicationFactoryKnowsOnlyTheExactTypeDummy) {
  struct Case {
    const char* type;
    bool known;
  };
  const Case cases[] = {{"DUMMY", true}, {"dummy", false}, {"Dummy", false},
                        {"DUMMY ", false}, {" DUMMY", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.type + "\"");
    std::unique_ptr<SystemFactory> factory(factory_.createSystemFactory(c.type));
    EXPECT_EQ(c.known, factory != nullptr);
  }
}

// The factory returned for a type does not hand out further system factories, not even for its own
// type, but it does create error managers. The manager keeps the key location it was given.
TEST_F(SystemsTest, PlainSystemFactoryKnowsNoNestedTypes) {
  std::unique_ptr<SystemFactory> factory(factory_.createSystemFactory("DUMMY"));
  ASSERT_NE(nullptr, factory);
  std::unique_ptr<SystemFactory> nested(factory->createSystemFactory("DUMMY"));
  EXPECT_EQ(nullptr, nested);
  std::unique_ptr<Application::ErrorManager> manager(
      factory->createErrorManager(KeyLocation("P", "ERROR MANAGER", ""), nullptr));
  ASSERT_NE(nullptr, manager);
  EXPECT_EQ(KeyLocation("P", "ERROR MANAGER", ""), manager->keyLocation());
}

TEST_F(SystemsTest, CreatesKnownSystemsAndLogsUnknownTypes) {
  addSystem("SYSTEMS", "A", "DUMMY", "YES");
  addSystem("SYSTEMS", "B", "NO SUCH TYPE", "YES");
  // The capture starts before the collection is built, as the lines of interest are logged during
  // initialize.
  ScopedCapture capture;

  SystemCollection& systems = createTopLevel();

  EXPECT_EQ("SYSTEMS", systems.name());
  EXPECT_TRUE(systems.isTopLevel());
  EXPECT_EQ(30u, systems.visibilityLevel());
  // B is skipped for its unknown type while A is still built, so one of the two profiles becomes a
  // component.
  ASSERT_EQ(1u, systems.numberOfComponents());
  auto* a = dynamic_cast<AbstractSystem*>(systems.component("A"));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("AbstractSystem", a->type());
  EXPECT_EQ(&systems, a->owner());
  EXPECT_EQ(KeyLocation("/SYSTEMS/A", "SYSTEM", ""), a->keyLocation());
  EXPECT_TRUE(a->isOperational());
  // Its own error manager in its own profile, with a statistics manager of its own.
  ASSERT_NE(nullptr, a->errorManager());
  EXPECT_EQ(a->errorManager(), a->component("ERROR MANAGER"));
  EXPECT_EQ(KeyLocation("/SYSTEMS/A", "ERROR MANAGER", ""), a->errorManager()->keyLocation());
  ASSERT_NE(nullptr, a->errorManager()->statisticsManager());
  EXPECT_EQ("STATISTICS", a->errorManager()->statisticsManager()->name());
  EXPECT_EQ(1u, capture.log().count(10, "SYSTEMS:Unknown type NO SUCH TYPE specified for B"));
  // The line about B is the whole log: building A adds nothing to it.
  EXPECT_EQ(1u, capture.log().lines().size());
}

// A carries OPERATIONAL "NO" and its nested systems are built all the same; the flag affects the
// state, not the construction.
TEST_F(SystemsTest, BuildsNestedSystemsDepthFirst) {
  addSystem("SYSTEMS", "A", "DUMMY", "NO");
  addSystem("SYSTEMS/A/SYSTEMS", "C", "DUMMY", "YES");

  SystemCollection& systems = createTopLevel();

  auto* a = dynamic_cast<AbstractSystem*>(systems.component("A"));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, a->systems());
  EXPECT_EQ(a->systems(), a->component("SYSTEMS"));
  EXPECT_FALSE(a->systems()->isTopLevel());
  EXPECT_EQ(a, a->systems()->owner());
  auto* c = dynamic_cast<AbstractSystem*>(a->systems()->component("C"));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("APPLICATION:SYSTEMS:A:SYSTEMS:C", c->fullName());
  // C has no "SYSTEMS" profile below it, yet it still owns a collection, which is empty rather
  // than null.
  EXPECT_EQ(0u, c->systems()->numberOfComponents());
}

// A nested system is operational when its own flag is YES and its owner has passed on YES. The
// owner passes on its own flag, not its resulting state: C is not operational under A, but its
// flag is YES, so E is.
TEST_F(SystemsTest, OperationalReachesTheNestedSystemsOneLevelDown) {
  addSystem("SYSTEMS", "A", "DUMMY", "NO");
  addSystem("SYSTEMS/A/SYSTEMS", "C", "DUMMY", "YES");
  addSystem("SYSTEMS/A/SYSTEMS", "D", "DUMMY", "NO");
  addSystem("SYSTEMS/A/SYSTEMS/C/SYSTEMS", "E", "DUMMY", "YES");
  SystemCollection& systems = createTopLevel();
  auto* a = dynamic_cast<AbstractSystem*>(systems.component("A"));
  ASSERT_NE(nullptr, a);
  auto* c = dynamic_cast<AbstractSystem*>(a->systems()->component("C"));
  auto* d = dynamic_cast<AbstractSystem*>(a->systems()->component("D"));
  ASSERT_NE(nullptr, c);
  ASSERT_NE(nullptr, d);
  auto* e = dynamic_cast<AbstractSystem*>(c->systems()->component("E"));
  ASSERT_NE(nullptr, e);

  // A is not operational, so nothing below it is.
  EXPECT_FALSE(a->isOperational());
  EXPECT_FALSE(c->isOperational());
  EXPECT_FALSE(d->isOperational());
  EXPECT_TRUE(e->isOperational());  // told by C, whose own flag is YES

  ASSERT_EQ("OK", a->modifyParameter("OPERATIONAL", "YES", false));
  EXPECT_TRUE(a->isOperational());
  EXPECT_TRUE(c->isOperational());
  EXPECT_FALSE(d->isOperational());  // its own flag is NO

  // Stored in the system's section of its sub-profile.
  EXPECT_NE(std::string::npos,
            support::readFile(root_.file("SYSTEMS/A/SYSTEM")).find("OPERATIONAL = YES"));

  // Only one level down: C does not pass its owner's state on to E.
  ASSERT_EQ("OK", a->modifyParameter("OPERATIONAL", "NO", true));
  EXPECT_FALSE(c->isOperational());
  // E keeps the YES it got from C, although C has just stopped being operational.
  EXPECT_TRUE(e->isOperational());
}

TEST_F(SystemsTest, LeavesOutASystemThatFailsToInitialize) {
  addSystem("SYSTEMS", "A", "DUMMY", "YES");
  addSystem("SYSTEMS", "F", "DUMMY", nullptr);  // "OPERATIONAL" has no default
  ScopedCapture capture;

  SystemCollection& systems = createTopLevel();

  EXPECT_NE(nullptr, systems.component("A"));
  EXPECT_EQ(nullptr, systems.component("F"));
  const auto lines = capture.log().lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(10u, lines[0].first);
  // A result of 0 means that the line starts with this text; the reason that follows it is left
  // open and shown if the check fails.
  EXPECT_EQ(0u, lines[0].second.find("SYSTEMS:System F failed to initialize ERROR: "))
      << lines[0].second;
}

// The missing type of G ends the initialisation of A's nested collection and with it that of A.
// The top-level collection then logs one line, leaves A out and carries on with B.
TEST_F(SystemsTest, ANestedSystemWithoutTypeFailsItsOwningSystem) {
  addSystem("SYSTEMS", "A", "DUMMY", "YES");
  addSystem("SYSTEMS/A/SYSTEMS", "C", "DUMMY", "YES");  // built before G fails
  // Written directly, because addSystem puts in a "TYPE" key every time.
  root_.write("SYSTEMS/A/SYSTEMS/G", "SYSTEM", {{"OPERATIONAL", "YES"}});
  support::writeErrorManagerSettings(root_, "SYSTEMS/A/SYSTEMS/G");
  addSystem("SYSTEMS", "B", "DUMMY", "YES");
  ScopedCapture capture;

  SystemCollection& systems = createTopLevel();

  EXPECT_EQ(nullptr, systems.component("A"));  // destroyed with what it had built
  EXPECT_NE(nullptr, systems.component("B"));
  const auto lines = capture.log().lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].second.find("SYSTEMS:System A failed to initialize ")) << lines[0].second;
}

// At the top level there is no owning system to leave out, so the exception reaches the caller of
// initialize.
TEST_F(SystemsTest, ASystemWithoutTypeEndsTheInitialisation) {
  root_.write("SYSTEMS/G", "SYSTEM", {{"OPERATIONAL", "YES"}});
  support::writeErrorManagerSettings(root_, "SYSTEMS/G");
  EXPECT_THROW(createTopLevel(), std::runtime_error);
}

TEST_F(SystemsTest, NoSystemsProfileGivesAnEmptyCollection) {
  SystemCollection& systems = createTopLevel();
  EXPECT_EQ(0u, systems.numberOfComponents());
  EXPECT_EQ("SystemCollection", systems.type());
  // type gives the object's own class, while isType also accepts this further class name.
  EXPECT_TRUE(systems.isType("DCConfigurableComponent"));
}

TEST_F(SystemsTest, WithoutAConfigurationRootSystemsComeFromTheCurrentDirectory) {
  // No configuration argument: the store's root is empty, which is the current
  // directory for the systems as for every other profile.
  addSystem("SYSTEMS", "A", "DUMMY", "NO");
  addSystem("SYSTEMS/A/SYSTEMS", "C", "DUMMY", "YES");
  const support::CurrentDirectory inside(root_.path());
  // The existing configuration is dropped before the empty path is set, and the working directory
  // has already been changed, so that the collection resolves its profiles there.
  Configuration::destroy();
  Configuration::setConfigPath("");

  SystemCollection& systems = createTopLevel();

  auto* a = dynamic_cast<AbstractSystem*>(systems.component("A"));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(KeyLocation("/SYSTEMS/A", "SYSTEM", ""), a->keyLocation());
  ASSERT_NE(nullptr, a->systems()->component("C"));
  ASSERT_EQ("OK", a->modifyParameter("OPERATIONAL", "YES", false));
  // The change has to land in the same file that addSystem wrote, reached this time through the
  // current directory.
  EXPECT_NE(std::string::npos,
            support::readFile(root_.file("SYSTEMS/A/SYSTEM")).find("OPERATIONAL = YES"));
}

}  // namespace
