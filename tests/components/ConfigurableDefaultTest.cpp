/*
 * Checks how a component that holds default values hands a changed parameter to the components
 * listening to it. The fixture puts one value in the store, initializes the defaults and three
 * listeners, and only then connects them. A test changes the defaults through modifyParameter or
 * processInput, then reads the outcome from the listeners' fields, from their parameters' default
 * texts and from the files on disk.
 */
#include "components/DCConfigurableDefault.h"

#include <memory>
#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "components/ConfigurableTree.h"

namespace componentstest {
namespace {

using Application::DCConfigurableDefault;

// The defaults for the listeners' PORT and ENABLED.
class Defaults : public DCConfigurableDefault {
 public:
  Defaults() : DCConfigurableDefault(KeyLocation("MAIN", "DEFAULTS", ""), nullptr, "DEFAULTS") {}
  Defaults& initialize() override {
    DCConfigurableDefault::initialize();
    // Shares its name and its starting default, 23, with PORT in TestChild; the name is what links
    // a change here to a listener's parameter.
    addParameter(std::make_unique<DCParameter>("PORT", Application::Unsigned, &port,
                                               mutableKeyLocation(), "port", "23",
                                               DCParameter::kOperatorChangeable));
    addParameter(std::make_unique<DCParameter>("ENABLED", Application::Boolean, &enabled,
                                               mutableKeyLocation(), "switch", "YES",
                                               DCParameter::kOperatorChangeable));
    return *this;
  }
  std::atomic<std::uint32_t> port{0};
  std::atomic<bool> enabled{false};
};

// A listener without any of the defaults' parameters.
class Unrelated : public DCConfigurableComponent {
 public:
  Unrelated() : DCConfigurableComponent(KeyLocation("MAIN", "UNRELATED", ""), nullptr, "U") {}
  Unrelated& initialize() override {
    DCConfigurableComponent::initialize();
    addParameter(std::make_unique<DCParameter>("COLOUR", Application::String, &colour,
                                               mutableKeyLocation(), nullptr, "RED",
                                               DCParameter::kOperatorChangeable));
    return *this;
  }
  std::string colour;
};

// Members are destroyed in reverse order of declaration, so the listeners, registered by address,
// go before defaults_.
class ConfigurableDefaultTest : public ConfigurationFixture {
 protected:
  void SetUp() override {
    // Has to come before own_.initialize(), which picks up the stored 5; without it OWN would sit
    // on its default just like ONDEFAULT.
    store(kChildrenProfile, "OWN", "PORT", "5");
    defaults_.initialize();
    onDefault_.initialize();
    own_.initialize();
    unrelated_.initialize();
    // The listener without PORT is registered ahead of the others, so a pass in this order has to
    // get beyond it to reach them.
    defaults_.addListener(&unrelated_).addListener(&onDefault_).addListener(&own_);
  }

  Defaults defaults_;
  TestChild onDefault_{KeyLocation(kChildrenProfile, "ONDEFAULT", ""), nullptr, "ONDEFAULT"};
  TestChild own_{KeyLocation(kChildrenProfile, "OWN", ""), nullptr, "OWN"};
  Unrelated unrelated_;
};

TEST_F(ConfigurableDefaultTest, NewValueBecomesTheListenersDefault) {
  const std::size_t modifiedBefore = onDefault_.modified.size();
  EXPECT_EQ("OK", defaults_.modifyParameter("port", "99", false));
  EXPECT_TRUE(storedAs("MAIN", "DEFAULTS", "PORT", "99"));

  EXPECT_EQ(99u, onDefault_.port);  // on its default: applied at once
  EXPECT_EQ("99", onDefault_.parameter("PORT")->defaultValue());
  EXPECT_EQ(5u, own_.port);         // its own value stays
  EXPECT_EQ("99", own_.parameter("PORT")->defaultValue());
  EXPECT_EQ("RED", unrelated_.colour);  // no such parameter: skipped
  // PORT went from 23 to 99 here, yet parameterModified was not called: a default handed on by
  // defaults_ bypasses that hook.
  EXPECT_EQ(modifiedBefore, onDefault_.modified.size());
  // Nothing is written for the listeners.
  EXPECT_FALSE(exists(kChildrenProfile, "ONDEFAULT"));
  EXPECT_TRUE(storedAs(kChildrenProfile, "OWN", "PORT", "5"));

  // The listener that held its own value now falls back to the new default.
  EXPECT_EQ("OK", own_.modifyParameter("PORT", "DEFAULT", false));
  // The 5 gives way to the 99 received earlier, not to the 23 the parameter was created with.
  EXPECT_EQ(99u, own_.port);
}

TEST_F(ConfigurableDefaultTest, DefaultPassesTheDefaultTextOnNotTheWord) {
  // Both sides start at YES, so NO must arrive first; otherwise the YES expected below would prove
  // nothing.
  ASSERT_EQ("OK", defaults_.processInput("MODIFY ENABLED=NO", 100, "T"));
  EXPECT_FALSE(onDefault_.enabled);
  EXPECT_EQ("OK", defaults_.processInput("MODIFY ENABLED=DEFAULT", 100, "T"));
  EXPECT_TRUE(defaults_.enabled);
  EXPECT_TRUE(onDefault_.enabled);
  EXPECT_EQ("YES", onDefault_.parameter("ENABLED")->defaultValue());
  EXPECT_FALSE(storesKey("MAIN", "DEFAULTS", "ENABLED"));
}

TEST_F(ConfigurableDefaultTest, RemovedListenerIsNoLongerTold) {
  defaults_.removeListener(&onDefault_);
  EXPECT_EQ(2u, defaults_.listeners().size());
  EXPECT_EQ("OK", defaults_.modifyParameter("PORT", "98", true));
  // Still the 23 from its own initialize(), while OWN, which stayed registered, receives 98 as its
  // default.
  EXPECT_EQ(23u, onDefault_.port);
  EXPECT_EQ("98", own_.parameter("PORT")->defaultValue());
}

TEST_F(ConfigurableDefaultTest, TypeNamesIncludeEveryBase) {
  EXPECT_EQ("DCConfigurableDefault", defaults_.type());
  struct Case {
    const char* name;
    bool is;
  };
  // DCTask is a class outside the chain of bases, and the last entry differs from a real one only
  // in case, so the match must be exact.
  const Case cases[] = {{"DCConfigurableDefault", true}, {"DCConfigurableComponent", true},
                        {"DCComponent", true},           {"DCObject", true},
                        {"DCTask", false},               {"dcconfigurabledefault", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.is, defaults_.isType(c.name)) << c.name;
  }
  EXPECT_EQ(DCComponent::kOperatorLevel, defaults_.visibilityLevel());
}

}  // namespace
}  // namespace componentstest
