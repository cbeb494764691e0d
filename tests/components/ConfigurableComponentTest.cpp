/*
 * Checks how configured components take their parameters from stored keys, fall back on defaults,
 * and write changes back. A test first puts keys into the configuration with store(), then
 * initialises a component, which reads them, and then changes it through modifyParameter() or a
 * command line given to processInput(). The checks compare the target variable, which running code
 * reads, with the stored key, since the two can differ on purpose. Tests of inherited defaults use
 * a manager with children; Bare stands for a component that has no owner to inherit from.
 */
#include "components/DCConfigurableComponent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "components/ConfigurableTree.h"

namespace componentstest {
namespace {

// The level given with commands when access is not what the test is about; the paged list test
// passes lower levels of its own.
constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;

// A component whose parameters have no default and whose parameterModified can fail.
class Bare : public DCConfigurableComponent {
 public:
  // The owner is null, so there is no owner's default component to supply a default for COUNT or
  // FLAG.
  explicit Bare(const KeyLocation& location) : DCConfigurableComponent(location, nullptr, "BARE") {}
  Bare& initialize() override {
    DCConfigurableComponent::initialize();
    // The "3" is the value COUNT takes when no key is stored. It is not written to the
    // configuration, as the unchanged value test shows.
    addParameter(
        std::make_unique<DCParameter>("COUNT", Application::Unsigned, &count, mutableKeyLocation(),
                                      "count", nullptr, DCParameter::kOperatorChangeable),
        "3");
    addParameter(
        std::make_unique<DCParameter>("FLAG", Application::Boolean, &flag, mutableKeyLocation(),
                                      "flag", nullptr, DCParameter::kOperatorChangeable),
        "NO");
    return *this;
  }
  DCConfigurableComponent& parameterModified(DCParameter& parameter) override {
    // Runs once the new value is already in the target, so a throw here reports a failure but does
    // not prevent the change.
    if (failOn == parameter.name()) throw std::runtime_error("device busy");
    return *this;
  }
  // The parameters are given the addresses of count and flag and write new values straight into
  // them.
  std::atomic<std::uint32_t> count{0};
  std::atomic<bool> flag{false};
  // Empty, it matches neither parameter. The test sets it after initialize(), so the first
  // application of the values goes through.
  std::string failOn;
};

class ConfigurableComponentTest : public ConfigurationFixture {
 protected:
  // A manager with the default component and the children A and B stored.
  std::unique_ptr<TestManager> makeManager() {
    auto manager = std::make_unique<TestManager>();
    // Reads the stored keys and builds the children, so a test must call store() before
    // makeManager() for a key to count.
    manager->initialize();
    return manager;
  }
  // A has a PORT but no TITLE, and B a TITLE but no PORT. One set of keys thus covers both a child
  // with its own port (1) and a child on the default port (99).
  void storeDefaultAndChildren() {
    store(kChildrenProfile, "DEFAULT", "PORT", "99");
    store(kChildrenProfile, "A", "PORT", "1");
    store(kChildrenProfile, "B", "TITLE", "Bee");
  }
};

TEST_F(ConfigurableComponentTest, ManagerCreatesDefaultComponentFirstThenChildren) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  ASSERT_TRUE(manager->hasDefaultComponent());
  EXPECT_EQ("DEFAULT", manager->defaultComponent()->name());
  // The default component is held apart from the children: it is not found by hasComponent() and
  // not included in the count of 2.
  EXPECT_FALSE(manager->hasComponent("DEFAULT"));
  ASSERT_EQ(2u, manager->numberOfComponents());

  TestChild* a = manager->child("A");
  TestChild* b = manager->child("B");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1u, a->port);
  // B stores no PORT: it takes the default component's value and uses its default.
  EXPECT_EQ(99u, b->port);
  // The mark in brackets tells the two cases apart: it ends in D for B, which runs on its default,
  // and in A for A, which has a value of its own. Parameter names are found in either case.
  EXPECT_EQ("(UPD) PORT = 99 //TCP port", b->parameter("PORT")->asString());
  EXPECT_EQ("(UPA) PORT = 1 //TCP port", a->parameter("port")->asString());
  EXPECT_EQ("Bee", b->text("TITLE"));
  // parameterModified follows every applied parameter, in order of adding.
  EXPECT_EQ("PORT", a->modified.front());
  // Equal sizes mean one call for each parameter, including those of A that had no stored key.
  EXPECT_EQ(a->parameterVector().size(), a->modified.size());
}

TEST_F(ConfigurableComponentTest, TypeNamesIncludeEveryBase) {
  // Never initialised: the type names need no parameters. Bare does not override type(), so the
  // name of its base comes back.
  const Bare bare(KeyLocation("MAIN", "BARE", ""));
  EXPECT_EQ("DCConfigurableComponent", bare.type());
  for (const char* name : {"DCConfigurableComponent", "DCComponent", "DCObject"}) {
    EXPECT_TRUE(bare.isType(name)) << name;
  }
  // Type names are compared exactly, unlike component and parameter names, which are accepted in
  // either case.
  EXPECT_FALSE(bare.isType("dcconfigurablecomponent"));
}

TEST_F(ConfigurableComponentTest, InvalidStoredValueStopsInitialisation) {
  store(kChildrenProfile, "A", "PORT", "abc");
  TestManager manager;
  try {
    // An invalid stored value leaves initialize() as an exception, whereas an invalid value given
    // to modifyParameter() comes back as a reply.
    manager.initialize();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(
        "ERROR: Component A Parameter PORT value abc is invalid: Parameter type is Unsigned but "
        "not all characters in new value are digits",
        error.what());
  }
  // The failed child was not filed, so the manager does not hold a half initialised component.
  EXPECT_FALSE(manager.hasComponent("A"));
}

TEST_F(ConfigurableComponentTest, DefaultParameterValueComesFromTheOwnersDefaultComponent) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  // The manager was made without an owner, so there is no default component to ask. This marker
  // text is returned instead of an exception.
  EXPECT_EQ("DCParameter:nodefault", manager->defaultParameterValue("PORT"));
  // The using declarations take over the constructors and make defaultParameterValue() callable
  // from the test.
  struct Probe : TestChild {
    using TestChild::TestChild;
    using DCConfigurableComponent::defaultParameterValue;
  };
  Probe probe(KeyLocation(kChildrenProfile, "C", ""), manager.get(), "C");
  // The probe is neither initialised nor filed under the manager; its owner pointer alone leads to
  // the DEFAULT component and its 99.
  EXPECT_EQ("99", probe.defaultParameterValue("port"));
  try {
    // With a default component present, a name it does not know is an error in the program: a
    // logic_error, not the runtime_error used for bad stored values.
    probe.defaultParameterValue("NOPE");
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ("C:There is no parameter NOPE in DEFAULT component", error.what());
  }
}

TEST_F(ConfigurableComponentTest, ModifyParameterRepliesAndStores) {
  Bare bare(KeyLocation("MAIN", "BARE", ""));
  bare.initialize();
  struct Case {
    const char* name;
    const char* value;
    const char* reply;
  };
  // The rows run in order on one component. The first three are refused and must change nothing;
  // the last finds COUNT by its lower-case name and stores the key in upper case.
  const Case cases[] = {
      {"nope", "1", "ERROR: 'nope' not found\r\n"},
      {"COUNT", "x",
       "ERROR: 'COUNT' new value x is invalid :Parameter type is Unsigned but not all characters "
       "in new value are digits"},
      // DEFAULT on a parameter without a default is validated like any text: nothing is
      // stored that the next start would refuse.
      {"COUNT", "DEFAULT",
       "ERROR: 'COUNT' new value DEFAULT is invalid :Parameter type is Unsigned but not all "
       "characters in new value are digits"},
      {"count", "4", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(c.reply, bare.modifyParameter(c.name, c.value, false));
  }
  EXPECT_EQ(4u, bare.count);
  EXPECT_TRUE(storedAs("MAIN", "BARE", "COUNT", "4"));
  // A change writes the key of its own parameter and does not save the others along with it.
  EXPECT_FALSE(storesKey("MAIN", "BARE", "FLAG"));
}

TEST_F(ConfigurableComponentTest, UnchangedValueAnswersOkAndWritesNothing) {
  Bare bare(KeyLocation("MAIN", "BARE", ""));
  bare.initialize();
  // 3 is already the value in use, so no key is written and the application file is not even
  // created.
  EXPECT_EQ("OK", bare.modifyParameter("COUNT", "3", false));
  EXPECT_FALSE(exists("MAIN", "BARE"));
}

TEST_F(ConfigurableComponentTest, FailureWhileChangingIsTheReplyAndTheStoredValueStays) {
  Bare bare(KeyLocation("MAIN", "BARE", ""));
  bare.initialize();
  bare.failOn = "COUNT";
  // The exception from parameterModified() is caught and its text becomes the end of the reply.
  EXPECT_EQ("ERROR: 'COUNT' while changing to a new value 7 :device busy",
            bare.modifyParameter("COUNT", "7", false));
  // Nothing is rolled back: target and stored key both hold 7 after the error reply.
  EXPECT_EQ(7u, bare.count);
  EXPECT_TRUE(storedAs("MAIN", "BARE", "COUNT", "7"));
}

TEST_F(ConfigurableComponentTest, ModifyDefaultSkipsValidationRemovesTheKeyAndAppliesTheDefault) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  TestChild* a = manager->child("A");
  // Makes sure the key is there beforehand, so that its absence at the end can only come from the
  // change.
  ASSERT_TRUE(storesKey(kChildrenProfile, "A", "PORT"));
  // Here DEFAULT is an instruction and not a value, because PORT has a default to return to: the
  // 99 of the default component. On Bare's COUNT the same word is refused as not being digits.
  EXPECT_EQ("OK", a->modifyParameter("PORT", "DEFAULT", false));
  EXPECT_EQ(99u, a->port);
  EXPECT_TRUE(a->parameter("PORT")->isUsingDefault());
  // PORT was the only key of A: the application goes with it.
  EXPECT_FALSE(exists(kChildrenProfile, "A"));
}

TEST_F(ConfigurableComponentTest, ChangeInTheDefaultComponentReachesChildrenOnTheirDefault) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  TestChild* a = manager->child("A");
  TestChild* b = manager->child("B");
  // Kept to show below that following a new default does not call parameterModified() on B again.
  const std::size_t bModified = b->modified.size();

  // MODIFY changes and stores. The new 77 is stored under DEFAULT alone and passed on to the
  // children in a single refresh.
  EXPECT_EQ("OK", manager->processInput("DEFAULT:MODIFY PORT=77", kConsole, "T"));
  EXPECT_EQ(1, manager->refreshes);
  EXPECT_TRUE(storedAs(kChildrenProfile, "DEFAULT", "PORT", "77"));
  EXPECT_EQ(77u, b->port);                  // on its default: follows
  EXPECT_EQ("77", b->parameter("PORT")->value());
  EXPECT_EQ(1u, a->port);                   // holds its own value
  EXPECT_EQ(bModified, b->modified.size());  // re-applied, not modified
  EXPECT_FALSE(storesKey(kChildrenProfile, "B", "PORT"));

  // A temporary change of the default component reaches them too.
  EXPECT_EQ("OK", manager->processInput(" default :CHANGE PORT=78", kConsole, "T"));
  EXPECT_EQ(78u, b->port);
  EXPECT_TRUE(storedAs(kChildrenProfile, "DEFAULT", "PORT", "77"));
}

TEST_F(ConfigurableComponentTest, CreateParameterWritesOneKey) {
  Bare bare(KeyLocation("MAIN", "BARE", ""));
  // Name and value are trimmed and the name is put in upper case, so " count = 7 " becomes COUNT
  // with 7. An empty value is allowed and stored as such.
  bare.createParameter(" count = 7 ").createParameter("NOTE=");
  EXPECT_TRUE(storedAs("MAIN", "BARE", "COUNT", "7"));
  EXPECT_TRUE(storedAs("MAIN", "BARE", "NOTE", ""));
  // Refused are a text without '=', one with nothing before it, and one with only blanks before
  // it, which is empty once trimmed.
  for (const char* text : {"COUNT", "=7", " \t= 7"}) {
    SCOPED_TRACE(text);
    try {
      bare.createParameter(text);
      FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("ERROR: invalid parameter format", error.what());
    }
  }
  EXPECT_TRUE(bare.parameterVector().empty());  // nothing is read until initialize()
}

TEST_F(ConfigurableComponentTest, RenameMovesTheApplicationFile) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  // The names are typed in lower case, yet the file and the component end up as C.
  EXPECT_EQ("Component renamed", manager->processInput("RENAME a c", kConsole, "T"));
  EXPECT_FALSE(exists(kChildrenProfile, "A"));
  ASSERT_TRUE(exists(kChildrenProfile, "C"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "C", "PORT", "1"));
  TestChild* c = manager->child("C");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("C", c->keyLocation().application());
  // The parameters follow the location.
  EXPECT_EQ("OK", manager->processInput("C:MODIFY PORT=2", kConsole, "T"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "C", "PORT", "2"));
  EXPECT_FALSE(exists(kChildrenProfile, "A"));
}

TEST_F(ConfigurableComponentTest, RenameOntoAnExistingFileFailsAndKeepsTheName) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  // Stored after the manager was built, so X exists in the configuration but not in the tree: the
  // clash lies in the file alone.
  store(kChildrenProfile, "X", "PORT", "5");  // a file that is not a component
  // This failure leaves processInput() as an exception and not as a reply text. Afterwards the
  // name, the location and both files must be as before.
  EXPECT_THROW(manager->processInput("RENAME A X", kConsole, "T"), std::runtime_error);
  TestChild* a = manager->child("A");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("A", a->name());
  EXPECT_EQ("A", a->keyLocation().application());
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "1"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "X", "PORT", "5"));
}

TEST_F(ConfigurableComponentTest, RemovePermanentlyDeletesTheApplicationFile) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  EXPECT_EQ("OK", manager->processInput("REMOVE PERMANENTLY A", kConsole, "T"));
  EXPECT_FALSE(manager->hasComponent("A"));
  EXPECT_FALSE(exists(kChildrenProfile, "A"));
  // The file of another child and that of the default component are left in place.
  EXPECT_TRUE(exists(kChildrenProfile, "B"));
  EXPECT_TRUE(exists(kChildrenProfile, "DEFAULT"));
}

TEST_F(ConfigurableComponentTest, RemovePermanentlyOfAKeyedComponentRemovesOnlyItsKeys) {
  store("MAIN", "SHARED", "OTHER", "keep");
  store("MAIN", "SHARED", "TASK COUNT", "8");
  // The third part of the location goes in front of each key: COUNT is read from "TASK COUNT" and
  // FLAG is written to "TASK FLAG". Several components can share one application file this way.
  Bare bare(KeyLocation("MAIN", "SHARED", "TASK"));
  bare.initialize();
  bare.modifyParameter("FLAG", "YES", false);
  ASSERT_TRUE(storedAs("MAIN", "SHARED", "TASK FLAG", "YES"));
  // Removes the keys that start with TASK, both the one stored beforehand and the one added by the
  // change. The file itself stays because OTHER is not this component's.
  bare.removePermanently();
  EXPECT_FALSE(storesKey("MAIN", "SHARED", "TASK COUNT"));
  EXPECT_FALSE(storesKey("MAIN", "SHARED", "TASK FLAG"));
  EXPECT_TRUE(storedAs("MAIN", "SHARED", "OTHER", "keep"));
}

TEST_F(ConfigurableComponentTest, RefreshDefaultReappliesDefaultsDownTheTree) {
  storeDefaultAndChildren();
  const auto manager = makeManager();
  TestChild* b = manager->child("B");
  // A change of the target behind the parameter's back, as a task might have made.
  b->parameter("PORT")->changeValue("5");
  EXPECT_EQ("OK", manager->processInput("refresh default", kConsole, "T"));
  EXPECT_EQ(99u, b->port);
  // A has its own stored value and is passed over by the refresh.
  EXPECT_EQ(1u, manager->child("A")->port);
}

TEST_F(ConfigurableComponentTest, ChildFailingToInitialiseStopsTheCreationOfTheRest) {
  store(kChildrenProfile, "A", "PORT", "1");
  // Neither yes nor no, so B fails on a Boolean. The children are built in the order A, B, C: A is
  // already filed and stays, B is not filed, and C is not reached.
  store(kChildrenProfile, "B", "ENABLED", "maybe");
  store(kChildrenProfile, "C", "PORT", "3");
  TestManager manager;
  EXPECT_THROW(manager.initialize(), std::runtime_error);
  EXPECT_TRUE(manager.hasComponent("A"));
  EXPECT_FALSE(manager.hasComponent("B"));
  EXPECT_FALSE(manager.hasComponent("C"));
}

TEST_F(ConfigurableComponentTest, RoutesToTheDefaultComponentOnlyByItsExactName) {
  storeDefaultAndChildren();
  DCConfigurableComponent root(KeyLocation("MAIN", "ROOT", ""), nullptr, "ROOT");
  root.initialize();
  const auto manager = std::make_unique<TestManager>(&root, "MANAGER");
  manager->initialize();
  root.addComponent(manager.get(), false);

  // DEFAULT leads to the default component in either case and with blanks around it, but a longer
  // name such as DEFAULTS is looked up as an ordinary child.
  EXPECT_EQ("DEFAULT", manager->processInput("default:name", kConsole, "T"));
  EXPECT_EQ("B", root.processInput("MANAGER:B:NAME", kConsole, "T"));
  EXPECT_EQ("DEFAULT", root.processInput("MANAGER: DEFAULT :NAME", kConsole, "T"));
  EXPECT_EQ("ERROR: component not found : DEFAULTS",
            manager->processInput("DEFAULTS:NAME", kConsole, "T"));
  // The parent's own default component: this root has none.
  EXPECT_EQ("ERROR: component not found : DEFAULT",
            root.processInput("DEFAULT:NAME", kConsole, "T"));
}

TEST_F(ConfigurableComponentTest, PagedComponentsListStartsWithTheDefaultAndEndsWithTheTotal) {
  store(kChildrenProfile, "DEFAULT", "PORT", "99");
  for (const char* name : {"A", "B", "C"}) store(kChildrenProfile, name, "PORT", "1");
  const auto manager = makeManager();
  // Listed from level 20 on, but counted in the total at every level; an invisible one
  // is never counted.
  auto* late = new TestChild(KeyLocation(kChildrenProfile, "D", ""), manager.get(), "D",
                             DCComponent::kVisible, DCComponent::kAdministratorLevel);
  // Visibility 0, so E neither shows in the list nor adds to the total.
  auto* hidden = new TestChild(KeyLocation(kChildrenProfile, "E", ""), manager.get(), "E", 0);
  manager->addComponent(late, true).addComponent(hidden, true);

  struct Case {
    const char* line;
    std::uint32_t level;
    const char* reply;
  };
  // The two numbers are the first position, counted from 1 with DEFAULT in front, and how many to
  // list. "3 2" gives positions 3 and 4, which are B and C. The closing 5 stands for DEFAULT, A,
  // B, C and D, even at level 10 where D is not listed. A start past the end gives the total
  // alone, and without numbers both DEFAULT and the total are left out.
  const Case cases[] = {
      {"COMPONENTS", 10, "A#TestChild#0\r\nB#TestChild#0\r\nC#TestChild#0\r\n"},
      {"COMPONENTS 1 2", 10, "DEFAULT#TestChild#0\r\nA#TestChild#0\r\n5\r\n"},
      {"COMPONENTS 3 2", 10, "B#TestChild#0\r\nC#TestChild#0\r\n5\r\n"},
      {"COMPONENTS 4 9", 20, "C#TestChild#0\r\nD#TestChild#0\r\n5\r\n"},
      {"components 9 1", 10, "5\r\n"},
      {"COMPONENTS 1 2", 5, "ERROR: this command can only be issued by operator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " @" + std::to_string(c.level));
    EXPECT_EQ(c.reply, manager->processInput(c.line, c.level, "T"));
  }
}

TEST_F(ConfigurableComponentTest, TaskReadsTargetsWhileCommandsChangeThem) {
  store(kChildrenProfile, "A", "PORT", "1");
  const auto manager = makeManager();
  TestChild* a = manager->child("A");
  std::atomic<bool> stop{false};
  // The thread counts bad readings here, and the test checks the sum once the thread has ended.
  std::atomic<int> torn{0};
  // A task's view: numbers at any time, texts under the component's parameter lock.
  std::thread task([&] {
    while (!stop) {
      const std::string title = a->text("TITLE");
      // UNTITLED and port 1 are the values before the first command. Anything outside these sets
      // would be a half written value.
      if (title != "UNTITLED" && title != "Alpha" && title != "Beta") ++torn;
      const std::uint32_t port = a->port;
      if (port != 1 && port != 2 && port != 3) ++torn;
    }
  });
  // Alternates the values so that each command brings a real change. The last round, i = 1999, is
  // odd and leaves Beta as the final title.
  for (int i = 0; i < 2000; ++i) {
    const bool even = i % 2 == 0;
    EXPECT_EQ("OK", manager->processInput(even ? "A:CHANGE TITLE=Alpha" : "A:CHANGE TITLE=Beta",
                                          kConsole, "T"));
    EXPECT_EQ("OK", manager->processInput(even ? "A:CHANGE PORT=2" : "A:CHANGE PORT=3",
                                          kConsole, "T"));
  }
  stop = true;
  // The thread reads a, which belongs to the manager, so it must have ended before the manager is
  // destroyed.
  task.join();
  EXPECT_EQ(0, torn);
  EXPECT_EQ("Beta", a->text("TITLE"));
}

}  // namespace
}  // namespace componentstest
