// Unsigned and Signed values beyond the 32 bits of their targets: refused with the reason
// by every way a value is set, so that what is stored and listed is always what runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "components/ConfigurableTree.h"
#include "components/DCParameter.h"
#include "configuration/Configuration.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "support/ApplicationTeardown.h"
#include "support/DemoConfiguration.h"

namespace componentstest {
namespace {

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;
constexpr const char* kUnsignedRange =
    "Parameter type is Unsigned but the value is out of its range 0 to 4294967295";
constexpr const char* kSignedRange =
    "Parameter type is Signed but the value is out of its range -2147483648 to 2147483647";
constexpr const char* kUnsignedDigits =
    "Parameter type is Unsigned but not all characters in new value are digits";
constexpr const char* kSignedDigits =
    "Parameter type is Signed but not all characters in new value are digits";
constexpr const char* kEmpty = "Parameter value can not be empty string";

TEST(ParameterRangeTest, NumbersBeyondThirtyTwoBitsAreInvalid) {
  KeyLocation location("MAIN", "RANGE", "");
  const DCParameter u("U", Application::Unsigned, nullptr, location);
  const DCParameter i("I", Application::Signed, nullptr, location);
  struct Case {
    const DCParameter& parameter;
    const char* text;
    const char* reason;  // "" when valid
  };
  const Case cases[] = {
      {u, "0", ""},
      {u, "4294967295", ""},
      {u, "0004294967295", ""},  // leading zeros were always taken
      {u, "4294967296", kUnsignedRange},
      {u, "99999999999", kUnsignedRange},
      {u, "99999999999999999999999", kUnsignedRange},
      {u, "-1", kUnsignedDigits},
      {u, "+1", kUnsignedDigits},
      {u, " 1", kUnsignedDigits},
      {u, "1x", kUnsignedDigits},
      {u, "", kEmpty},
      {i, "-2147483648", ""},
      {i, "2147483647", ""},
      {i, "+2147483647", ""},
      {i, "-0", ""},
      {i, "-0002147483648", ""},
      {i, "2147483648", kSignedRange},
      {i, "-2147483649", kSignedRange},
      {i, "+99999999999999999999", kSignedRange},
      {i, " 1", kSignedDigits},
      {i, "1-", kSignedDigits},
      {i, "-", kSignedDigits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.parameter.type())) + " '" + c.text + "'");
    EXPECT_EQ(c.reason, c.parameter.isValidValue(c.text));
  }
}

class ParameterRangeCommandsTest : public ConfigurationFixture {
 protected:
  void SetUp() override {
    store(kChildrenProfile, "A", "PORT", "1");
    store(kChildrenProfile, "A", "BIG", "4294967296");  // a key values may name
    store(kChildrenProfile, "DEFAULT", "TITLE", "D");    // the manager's default component
  }
  void startManager() {
    manager_ = std::make_unique<TestManager>();
    manager_->initialize();
  }
  std::string command(const std::string& line) {
    try {
      return manager_->processInput(line, kConsole, "T");
    } catch (const std::exception& error) {
      return error.what();  // as the console and the connections show it
    }
  }
  // The text of what initialising a manager throws; empty when it starts.
  std::string startFailure() {
    try {
      startManager();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return {};
  }

  TestChild& a() { return *manager_->child("A"); }

  std::unique_ptr<TestManager> manager_;
};

TEST_F(ParameterRangeCommandsTest, EveryCommandRefusesAndChangesNothing) {
  startManager();
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"A:MODIFY PORT=4294967296",
       "ERROR: 'PORT' new value 4294967296 is invalid :Parameter type is Unsigned but the value "
       "is out of its range 0 to 4294967295"},
      {"A:CHANGE PORT=99999999999",
       "ERROR: 'PORT' new value 99999999999 is invalid :Parameter type is Unsigned but the "
       "value is out of its range 0 to 4294967295"},
      {"A:MODIFY_PARAMETERS 'OFFSET=2147483648'",
       "ERROR: 'OFFSET' new value 2147483648 is invalid :Parameter type is Signed but the value "
       "is out of its range -2147483648 to 2147483647"},
      {"A:CHANGE_PARAMETERS 'OFFSET=-2147483649'",
       "ERROR: 'OFFSET' new value -2147483649 is invalid :Parameter type is Signed but the "
       "value is out of its range -2147483648 to 2147483647"},
      {"A:CHECK PORT=4294967296",
       "ERROR: 'PORT' new value 4294967296 is invalid :Parameter type is Unsigned but the value "
       "is out of its range 0 to 4294967295"},
      // A value that names another key is checked as the next start reads it.
      {"A:MODIFY PORT=<BIG>",
       "ERROR: 'PORT' new value <BIG> is invalid :Parameter type is Unsigned but the value is "
       "out of its range 0 to 4294967295"},
      // The manager's default component, whose values become its children's defaults.
      {"DEFAULT:MODIFY LIMIT=4294967296",
       "ERROR: 'LIMIT' new value 4294967296 is invalid :Parameter type is Unsigned but the "
       "value is out of its range 0 to 4294967295"},
      {"ADD CONFIGURABLECOMPONENT 'C' 'PORT=4294967296'",
       "ERROR: Component C Parameter PORT value 4294967296 is invalid: Parameter type is "
       "Unsigned but the value is out of its range 0 to 4294967295"},
  };
  const std::string stored = read(kChildrenProfile, "A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, command(c.line));
    EXPECT_EQ(1u, a().port);
    EXPECT_EQ(-1, a().offset);
    EXPECT_EQ(10u, a().limit);
    EXPECT_EQ("10", manager_->defaultComponent()->parameter("LIMIT")->value());
    EXPECT_EQ(stored, read(kChildrenProfile, "A"));
  }
  EXPECT_FALSE(manager_->hasComponent("C"));
  EXPECT_FALSE(exists(kChildrenProfile, "C"));

  // The limits themselves are taken and run as they read.
  EXPECT_EQ("OK", command("A:MODIFY PORT=4294967295"));
  EXPECT_EQ("OK", command("A:MODIFY OFFSET=-2147483648"));
  EXPECT_EQ(std::numeric_limits<std::uint32_t>::max(), a().port);
  EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), a().offset);
  EXPECT_TRUE(storedAs(kChildrenProfile, "A", "PORT", "4294967295"));
}

TEST_F(ParameterRangeCommandsTest, StoredValueOutOfRangeFailsTheStart) {
  struct Case {
    const char* application;  // in the children's profile
    const char* key;
    const char* value;
    const char* failure;
  };
  const Case cases[] = {
      {"A", "PORT", "4294967296",
       "ERROR: Component A Parameter PORT value 4294967296 is invalid: Parameter type is "
       "Unsigned but the value is out of its range 0 to 4294967295"},
      {"A", "OFFSET", "-2147483649",
       "ERROR: Component A Parameter OFFSET value -2147483649 is invalid: Parameter type is "
       "Signed but the value is out of its range -2147483648 to 2147483647"},
      // A reference is resolved as it is read.
      {"A", "PORT", "<BIG>",
       "ERROR: Component A Parameter PORT value 4294967296 is invalid: Parameter type is "
       "Unsigned but the value is out of its range 0 to 4294967295"},
      // The default component's value is every child's default.
      {"DEFAULT", "LIMIT", "99999999999",
       "ERROR: Component DEFAULT Parameter LIMIT value 99999999999 is invalid: Parameter type "
       "is Unsigned but the value is out of its range 0 to 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.application) + " " + c.key + " = " + c.value);
    store(kChildrenProfile, c.application, c.key, c.value);
    EXPECT_EQ(c.failure, startFailure());
    Application::Configuration::config().removeKey(
        KeyLocation(kChildrenProfile, c.application, c.key));
    manager_.reset();
    Application::Configuration::destroy();
  }
  EXPECT_EQ("", startFailure());
}

class ParameterRangeApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path()); }
  void TearDown() override { support::destroyApplication(application_); }

  support::ConfigurationRoot root_;
  Application::DCApplicationFactory factory_;
  Application::DCApplication* application_ = nullptr;
};

// As an operator found it: a logging level beyond 32 bits answered OK, and the file and
// the listing showed it while the log file ran with another.
TEST_F(ParameterRangeApplicationTest, LoggingLevelBeyondThirtyTwoBitsIsRefused) {
  application_ = factory_.createApplication();
  application_->initialize();
  application_->postInitializationSemaphore();
  EXPECT_EQ(
      "ERROR: 'LOGGING LEVEL' new value 99999999999 is invalid :Parameter type is Unsigned but "
      "the value is out of its range 0 to 4294967295",
      application_->processInput("LOG FILE:MODIFY LOGGING LEVEL=99999999999", kConsole, "T"));
  EXPECT_NE(std::string::npos, application_->processInput("LOG FILE:PARAMETERS", kConsole, "T")
                                   .find(") LOGGING LEVEL = 50 //"));
  EXPECT_NE(std::string::npos,
            support::readFile(root_.file("MAIN/LOG FILE")).find("LOGGING LEVEL = 50"));
}

}  // namespace
}  // namespace componentstest
