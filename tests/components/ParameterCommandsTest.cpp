/*
 * Sends command lines to a manager with one child, A, and compares three things: the reply, the
 * running value and what the configuration store holds. The fixture writes A's port to the store
 * before the manager starts, so the child is read from there as in a normal start. Lines beginning
 * with "A:" are routed by the manager to the child; the others are its own. restart() discards
 * manager and configuration and builds both again, so a value seen afterwards must have come from
 * the store or from a default.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "components/ConfigurableTree.h"
#include "components/DCConfigurableComponent.h"

namespace componentstest {
namespace {

// The level command() uses unless told otherwise; tests that leave it out expect no refusal for
// want of a level.
constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;
// Replies are compared in full, so their wording is fixed by these tests. In the rows below,
// operator is the refusal under level 10, administrator the one for LIMIT under 20 and installer
// the one for SECRET under 30.
constexpr const char* kOperatorOnly = "ERROR: this command can only be issued by operator";
constexpr const char* kAdministratorOnly =
    "ERROR: this command can only be issued by administrator";
constexpr const char* kInstallerOnly = "ERROR: this command can only be issued by installer";
// Used where an assignment lacks its "=" or its name. The next constant is for faulty quoting of
// the line as a whole, such as a missing closing quote.
constexpr const char* kInvalidFormat = "ERROR: invalid parameter format";
constexpr const char* kInvalidCommandFormat = "ERROR: invalid command format";

class ParameterCommandsTest : public ConfigurationFixture {
 protected:
  void SetUp() override {
    // Must be in the store before the manager starts, or there would be no child A. The value 1
    // differs from the default 23, so a test can tell a stored port from a default one.
    store(kChildrenProfile, "A", "PORT", "1");
    startManager();
  }
  void startManager() {
    manager_ = std::make_unique<TestManager>();
    manager_->initialize();
  }
  // The whole store is read again, as at the next start.
  void restart() {
    // The manager goes first, so that no component is left when the configuration is destroyed.
    manager_.reset();
    Application::Configuration::destroy();
    startManager();
  }
  std::string command(const std::string& line, std::uint32_t level = kConsole) {
    return manager_->processInput(line, level, "T");
  }
  // Looked up at each call instead of being kept, because restart() replaces the child. A must be
  // registered, since the pointer is not checked.
  TestChild& a() { return *manager_->child("A"); }

  std::unique_ptr<TestManager> manager_;
};

TEST_F(ParameterCommandsTest, ParametersListsByLevel) {
  const std::string common =
      "(UPA) PORT = 1 //TCP port\r\n"
      "(BPD) ENABLED = YES //switch\r\n"
      "(DPD) RATIO = 0.5 //ratio\r\n"
      "(IPD) OFFSET = -1 //offset\r\n"
      "(SPD) TITLE = UNTITLED //title\r\n"
      "(PPD) DIRECTORY =  //directory\r\n";
  const std::string tail =
      "(UPD) STARTUP = 1 //startup\r\n"
      "(SPD) DAY = MONDAY //day// 'MONDAY' 'TUESDAY'\r\n";
  // The second letter in the brackets depends on who asks: LIMIT shows R at level 10 and P from 20
  // on, SECRET shows P at 30, matching the levels that may modify them. HIDDEN is listed at 30
  // alone. The third letter is A for PORT, the one stored value, and D for those at their default.
  EXPECT_EQ(common + "(URD) LIMIT = 10 //limit\r\n(SRD) SECRET = X //secret\r\n" + tail,
            command("A:parameters", 10));
  EXPECT_EQ(common + "(UPD) LIMIT = 10 //limit\r\n(SRD) SECRET = X //secret\r\n" + tail,
            command("A:PARAMETERS", 20));
  EXPECT_EQ(common +
                "(UPD) LIMIT = 10 //limit\r\n(SPD) SECRET = X //secret\r\n"
                "(SPD) HIDDEN = H //hidden\r\n" +
                tail,
            command("A:PARAMETERS", 30));
}

TEST_F(ParameterCommandsTest, PrivilegeRuleRefusesBelowTheNeededLevel) {
  struct Case {
    std::uint32_t level;
    const char* name;
    const char* reply;
  };
  const Case cases[] = {
      {10, "PORT", "OK"},  {10, "LIMIT", kAdministratorOnly}, {10, "SECRET", kInstallerOnly},
      {20, "PORT", "OK"},  {20, "LIMIT", "OK"},               {20, "SECRET", kInstallerOnly},
      {30, "PORT", "OK"},  {30, "LIMIT", "OK"},               {30, "SECRET", "OK"},
  };
  for (const Case& c : cases) {
    // The level doubles as the new value, so each level writes a value of its own and a success
    // cannot be mistaken for a leftover of an earlier row. LIMIT at level 10 is a special case: 10
    // is also its default, but the store must still not hold it.
    const std::string value = std::to_string(c.level);
    SCOPED_TRACE(std::string(c.name) + " @" + value);
    const std::string before = a().parameter(c.name)->value();
    EXPECT_EQ(c.reply, command("A:MODIFY " + std::string(c.name) + "=" + value, c.level));
    if (std::string(c.reply) == "OK") {
      EXPECT_TRUE(storedAs(kChildrenProfile, "A", c.name, value));
    } else {
      EXPECT_EQ(before, a().parameter(c.name)->value());
      EXPECT_FALSE(storedAs(kChildrenProfile, "A", c.name, value));
    }
  }
  // The list form applies the rule per item; the items before stay changed.
  EXPECT_EQ(kAdministratorOnly, command("A:CHANGE_PARAMETERS 'PORT=7' 'LIMIT=3'", 10));
  EXPECT_EQ(7u, a().port);
  // Still 30 from the last LIMIT row of the table: the refused item changed nothing, while PORT=7
  // before it stands.
  EXPECT_EQ(30u, a().limit);
}

TEST_F(ParameterCommandsTest, OwnCommandsNeedOperatorLevel) {
  for (const char* line : {"A:COMPONENTS", "A:PARAMETERS", "A:MODIFY PORT=2", "A:CHANGE PORT=2",
                           "A:MODIFY_PARAMETERS 'PORT=2'", "A:CHECK PORT=2",
                           "ADD CONFIGURABLECOMPONENT 'C'", "REFRESH DEFAULT"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(kOperatorOnly, command(line, 9));
  }
  EXPECT_EQ(1u, a().port);
  EXPECT_FALSE(manager_->hasComponent("C"));
  EXPECT_EQ("A", command("A:NAME", 0));  // the words of every component stay open
}

TEST_F(ParameterCommandsTest, ModifyStoresAndChangeLastsUntilTheNextStart) {
  EXPECT_EQ("OK", command("A:MODIFY PORT = 24"));
  EXPECT_EQ(24u, a().port);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "24"));

  EXPECT_EQ("OK", command("A:change port=25"));
  EXPECT_EQ(25u, a().port);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "24"));

  // CHANGE touched the running value alone, so the next start brings back 24, not 25.
  restart();
  EXPECT_EQ(24u, a().port);
}

TEST_F(ParameterCommandsTest, ValuesKeepTheirCaseAndMayHoldAColon) {
  // The first ":" comes before the "=", so the manager routes the line. The child then gets
  // "MODIFY title=Ten: 10:30", where the "=" comes first, and takes the rest as the value.
  EXPECT_EQ("OK", command("A:MODIFY title=Ten: 10:30"));
  EXPECT_EQ("Ten: 10:30", a().text("TITLE"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "TITLE", "Ten: 10:30"));
  // At the child itself the "=" before the ":" keeps the line from being routed.
  EXPECT_EQ("OK", a().processInput("CHANGE TITLE=10:45", kConsole, "T"));
  EXPECT_EQ("10:45", a().text("TITLE"));
  EXPECT_EQ("OK", command("A:MODIFY DIRECTORY=C:\\TEMP"));
  EXPECT_EQ("C:\\TEMP", a().text("DIRECTORY"));
}

TEST_F(ParameterCommandsTest, MalformedAssignmentsAreRefused) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // A name made of blanks and tabs counts as empty. DAY=monday fails because the allowed values
  // are compared with their case. 'PORT without its closing quote is a fault of the command,
  // whereas a properly quoted 'PORT' is a fault of the parameter. MODIFY with nothing after it
  // does not match the command at all.
  const Case cases[] = {
      {"A:MODIFY PORT", kInvalidFormat},
      {"A:MODIFY =5", kInvalidFormat},
      {"A:CHANGE  \t = 5", kInvalidFormat},
      {"A:CHECK PORT", kInvalidFormat},
      {"A:CHECK  =1", kInvalidFormat},
      {"A:MODIFY NOPE=1", "ERROR: 'NOPE' not found\r\n"},
      {"A:MODIFY PORT=-1",
       "ERROR: 'PORT' new value -1 is invalid :Parameter type is Unsigned but not all characters "
       "in new value are digits"},
      {"A:MODIFY DAY=monday",
       "ERROR: 'DAY' new value monday is invalid :Parameter value is invalid"},
      {"A:MODIFY_PARAMETERS 'PORT=2", kInvalidCommandFormat},
      {"A:MODIFY_PARAMETERS 'PORT'", kInvalidFormat},
      {"A:MODIFY", "ERROR: unknown command MODIFY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line));
  }
  EXPECT_EQ(1u, a().port);
  EXPECT_EQ("MONDAY", a().text("DAY"));
}

TEST_F(ParameterCommandsTest, ListStopsAtTheFirstFailingItem) {
  EXPECT_EQ("ERROR: 'NOPE' not found\r\n",
            command("A:MODIFY_PARAMETERS 'PORT=30' 'nope=1' 'TITLE=Later'"));
  // Items are applied and stored one by one from the left with no way back, so PORT is already 30
  // in the store when 'nope' fails, and TITLE is not reached.
  EXPECT_EQ(30u, a().port);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "30"));
  EXPECT_EQ("UNTITLED", a().text("TITLE"));

  // Blanks inside the quotes are dropped around both name and value.
  EXPECT_EQ("OK", command("A:CHANGE_PARAMETERS ' PORT = 31 ' 'TITLE=Mixed Case'"));
  EXPECT_EQ(31u, a().port);
  EXPECT_EQ("Mixed Case", a().text("TITLE"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "30"));
  EXPECT_EQ("OK", command("A:MODIFY_PARAMETERS "));  // no item: nothing to do
}

TEST_F(ParameterCommandsTest, CheckValidatesWithoutChanging) {
  struct Case {
    const char* line;
    std::string reply;
  };
  // DEFAULT has no special meaning for CHECK, which tests it as an ordinary value, although MODIFY
  // takes it as an order to return to the default. An unknown name is reported in the case in
  // which it was typed.
  const Case cases[] = {
      {"A:CHECK PORT=2", "OK"},
      {"A:CHECK port = x",
       "ERROR: 'PORT' new value x is invalid :Parameter type is Unsigned but not all "
       "characters in new value are digits"},
      {"A:CHECK PORT=DEFAULT",
       "ERROR: 'PORT' new value DEFAULT is invalid :Parameter type is Unsigned but not all "
       "characters in new value are digits"},
      {"A:CHECK NoSuch=1", "ERROR: 'NoSuch' parameter not found"},
      // Matched only in capitals; otherwise an unknown command, upper-cased.
      {"A:check PORT=2", "ERROR: unknown command CHECK PORT=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line));
  }
  EXPECT_EQ(1u, a().port);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "1"));
}

TEST_F(ParameterCommandsTest, AddConfigurableComponentWritesItsSettingsAndRegistersIt) {
  EXPECT_EQ("OK", command("ADD CONFIGURABLECOMPONENT ' c ' 'PORT=40' ' title = Mixed Case '"));
  TestChild* c = manager_->child("C");
  // Stops the test here when the child is missing, since the lines below dereference it.
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("C", c->name());
  EXPECT_EQ(40u, c->port);
  EXPECT_EQ("Mixed Case", c->text("TITLE"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "C", "PORT", "40"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "C", "TITLE", "Mixed Case"));

  // Without items: an empty application, every value its default.
  EXPECT_EQ("OK", command("add configurablecomponent 'D'"));
  EXPECT_TRUE(exists(kChildrenProfile, "D"));
  // Nothing was stored for D, so its port is the default 23.
  EXPECT_EQ(23u, manager_->child("D")->port);

  restart();
  EXPECT_EQ(40u, manager_->child("C")->port);
  // D has no settings of its own, but its empty application in the store is enough for the next
  // start to find it.
  EXPECT_TRUE(manager_->hasComponent("D"));
}

TEST_F(ParameterCommandsTest, AddConfigurableComponentRefusesBadNamesAndFormats) {
  struct Case {
    const char* line;
    std::string reply;
  };
  // The name is stripped and upper-cased before it is judged: 'a' collides with the existing A,
  // and two blanks leave an empty name.
  const Case cases[] = {
      {"ADD CONFIGURABLECOMPONENT 'a'", "ERROR: Component name can not be empty or duplicated"},
      {"ADD CONFIGURABLECOMPONENT '  '", "ERROR: Component name can not be empty or duplicated"},
      {"ADD CONFIGURABLECOMPONENT C", kInvalidCommandFormat},
      {"ADD CONFIGURABLECOMPONENT 'C", kInvalidCommandFormat},
      {"ADD CONFIGURABLECOMPONENT '../X'", "ERROR: invalid component name ../X"},
      {"ADD CONFIGURABLECOMPONENT '..'", "ERROR: invalid component name .."},
      {"ADD CONFIGURABLECOMPONENT 'X\\Y'", "ERROR: invalid component name X\\Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line));
  }
  EXPECT_EQ(1u, manager_->numberOfComponents());
  EXPECT_FALSE(exists("", "X"));
  EXPECT_FALSE(exists(kChildrenProfile, "X\\Y"));
  EXPECT_FALSE(exists(kChildrenProfile, "C"));
}

TEST_F(ParameterCommandsTest, AddConfigurableComponentFailingLateRegistersNothing) {
  // PORT=2 is well formed and comes before the broken item, yet it must not reach the store: the
  // line has to be read to its end before anything is written.
  EXPECT_EQ(kInvalidCommandFormat, command("ADD CONFIGURABLECOMPONENT 'C' 'PORT=2' 'TITLE=x"));
  EXPECT_FALSE(manager_->hasComponent("C"));
  // Nothing is written for a line that fails: the next start must not meet half a child.
  EXPECT_FALSE(exists(kChildrenProfile, "C"));

  try {
    // The quoting is right but the item has no "=". Here the message arrives as an exception,
    // though MODIFY_PARAMETERS returns the same text as a reply.
    command("ADD CONFIGURABLECOMPONENT 'E' 'PORT=2' 'TITLE'");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(kInvalidFormat, error.what());
  }
  EXPECT_FALSE(manager_->hasComponent("E"));

  try {
    // The assignment is well formed and its value fails the type of PORT. The message names the
    // component too, and this failure also leaves neither a registered child nor stored settings.
    command("ADD CONFIGURABLECOMPONENT 'F' 'PORT=abc'");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(
        "ERROR: Component F Parameter PORT value abc is invalid: Parameter type is Unsigned but "
        "not all characters in new value are digits",
        error.what());
  }
  EXPECT_FALSE(manager_->hasComponent("F"));
  EXPECT_EQ(1u, manager_->numberOfComponents());
  EXPECT_FALSE(exists(kChildrenProfile, "E"));
  EXPECT_FALSE(exists(kChildrenProfile, "F"));
}

TEST_F(ParameterCommandsTest, ModifyDefaultRemovesTheStoredKey) {
  EXPECT_EQ("OK", command("A:MODIFY TITLE=Own"));
  ASSERT_TRUE(storesKey(kChildrenProfile, "A", "TITLE"));
  EXPECT_EQ("OK", command("A:MODIFY TITLE=DEFAULT"));
  EXPECT_EQ("UNTITLED", a().text("TITLE"));
  EXPECT_FALSE(storesKey(kChildrenProfile, "A", "TITLE"));
  // Just the key that was named goes; the other settings of A stay in the store.
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "1"));
  EXPECT_EQ("(SPD) TITLE = UNTITLED //title", a().parameter("TITLE")->asString());
}

// A change for the running system only, then the same value made permanent: the
// MODIFY must reach the store, not be taken for "no change" because the running value
// already matches.
TEST_F(ParameterCommandsTest, ModifyAfterChangeOfTheSameValueStoresIt) {
  EXPECT_EQ("OK", command("A:CHANGE PORT=24"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "1"));
  EXPECT_EQ("OK", command("A:MODIFY PORT=24"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "24"));

  EXPECT_EQ("OK", command("A:MODIFY TITLE=Own"));
  // Resets the running title but leaves "Own" in the store. The following MODIFY finds the running
  // value already at its default and must still remove the key, or "Own" would return at the next
  // start.
  EXPECT_EQ("OK", command("A:CHANGE TITLE=DEFAULT"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "TITLE", "Own"));
  EXPECT_EQ("OK", command("A:MODIFY TITLE=DEFAULT"));
  EXPECT_FALSE(storesKey(kChildrenProfile, "A", "TITLE"));

  restart();
  EXPECT_EQ(24u, a().port);
  EXPECT_EQ("UNTITLED", a().text("TITLE"));
}

TEST_F(ParameterCommandsTest, StartupParameterIsStoredButAppliedAtTheNextStart) {
  EXPECT_EQ("OK", command("A:MODIFY STARTUP=9"));
  // The running value keeps the 1 it started with although the reply was OK; a caller cannot read
  // the new value back from the component until restart().
  EXPECT_EQ(1u, a().startup);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "STARTUP", "9"));
  restart();
  EXPECT_EQ(9u, a().startup);
}

}  // namespace
}  // namespace componentstest
