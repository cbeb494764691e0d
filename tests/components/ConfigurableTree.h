#ifndef TESTS_COMPONENTS_CONFIGURABLETREE_H
#define TESTS_COMPONENTS_CONFIGURABLETREE_H

// A small configurable tree for the parameter and configurable-component tests: a
// manager (profile MAIN, application MANAGER) whose children live in the profile
// CHILDREN, one application each, with a default component made from the application
// DEFAULT when there is one. A child has one parameter of each kind the commands treat
// differently. Everything is real: the configuration store writes files under the
// configuration root the fixture sets.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "components/DCConfigurableComponent.h"
#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "configuration/Configuration.h"
#include "platform/Strings.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

#include <gtest/gtest.h>

namespace componentstest {

using Application::DCComponent;
using Application::DCConfigurableComponent;
using Application::DCObject;
using Application::DCParameter;
using Application::DCPredefinedParameter;
using Application::KeyLocation;

inline constexpr const char* kChildrenProfile = "CHILDREN";

// Deletes the registered subcomponents (the tree itself never does); the test classes
// call it from their destructors, so a whole test tree goes with its root.
inline void destroyChildren(DCComponent& component) {
  for (const auto& [name, child] : component.components()) {
    delete child;
  }
}

class TestChild : public DCConfigurableComponent {
 public:
  TestChild(const KeyLocation& location, DCObject* owner, const std::string& name,
            std::uint32_t properties = DCComponent::kVisible,
            std::uint32_t visibilityLevel = DCComponent::kOperatorLevel)
      : DCConfigurableComponent(location, owner, name, properties, visibilityLevel) {}
  ~TestChild() override { destroyChildren(*this); }

  TestChild& initialize() override {
    DCConfigurableComponent::initialize();
    add("PORT", Application::Unsigned, &port, "TCP port", "23", DCParameter::kOperatorChangeable);
    add("ENABLED", Application::Boolean, &enabled, "switch", "YES",
        DCParameter::kOperatorChangeable);
    add("RATIO", Application::Double, &ratio, "ratio", "0.5", DCParameter::kOperatorChangeable);
    add("OFFSET", Application::Signed, &offset, "offset", "-1", DCParameter::kOperatorChangeable);
    add("TITLE", Application::String, &title, "title", "UNTITLED",
        DCParameter::kOperatorChangeable);
    add("DIRECTORY", Application::Path, &directory, "directory", "",
        DCParameter::kOperatorChangeable);
    add("LIMIT", Application::Unsigned, &limit, "limit", "10",
        DCParameter::kAdministratorChangeable);
    add("SECRET", Application::String, &secret, "secret", "X",
        DCParameter::kInstallerChangeable);
    // Runtime changeable and editable, but not visible.
    add("HIDDEN", Application::String, &hidden, "hidden", "H",
        DCParameter::kRuntimeChangeable | DCParameter::kEditable);
    // Visible and editable, applied only at the next start.
    add("STARTUP", Application::Unsigned, &startup, "startup", "1",
        DCParameter::kVisible | DCParameter::kEditable);
    auto day = std::make_unique<DCPredefinedParameter>("DAY", Application::String, &day_,
                                                       mutableKeyLocation(), "day",
                                                       fallback("DAY", "MONDAY"),
                                                       DCParameter::kOperatorChangeable);
    day->addValue("MONDAY").addValue("TUESDAY");
    addParameter(std::move(day));
    return *this;
  }

  std::string type() const override { return "TestChild"; }

  DCConfigurableComponent& parameterModified(DCParameter& parameter) override {
    modified.push_back(parameter.name());
    return *this;
  }

  std::string text(const std::string& which) const {
    std::lock_guard<std::mutex> guard(parameterLock());
    return which == "TITLE" ? title : which == "DIRECTORY" ? directory : day_;
  }

  std::atomic<std::uint32_t> port{0};
  std::atomic<bool> enabled{false};
  std::atomic<double> ratio{0};
  std::atomic<std::int32_t> offset{0};
  std::atomic<std::uint32_t> limit{0};
  std::atomic<std::uint32_t> startup{0};
  std::string title;
  std::string directory;
  std::string secret;
  std::string hidden;
  std::string day_;
  std::vector<std::string> modified;  // names passed to parameterModified, in order

 private:
  // The manager's default component gives the default when there is one.
  std::string fallback(const char* name, const char* value) const {
    return hasDefault() ? defaultParameterValue(name) : std::string(value);
  }
  void add(const char* name, Application::ParameterTypes type, Application::ParameterTarget target,
           const char* comment,
           const char* value, std::uint32_t properties) {
    addParameter(std::make_unique<DCParameter>(name, type, target, mutableKeyLocation(), comment,
                                 fallback(name, value), properties));
  }
};

class TestManager : public DCConfigurableComponent {
 public:
  explicit TestManager(DCObject* owner = nullptr, const std::string& name = "MANAGER")
      : DCConfigurableComponent(KeyLocation("MAIN", name, ""), owner, name) {}
  ~TestManager() override { destroyChildren(*this); }

  TestManager& initialize() override {
    DCConfigurableComponent::initialize();
    addParameter(std::make_unique<DCParameter>("LEVEL", Application::Unsigned, &level,
                                               mutableKeyLocation(), "level", "5",
                                               DCParameter::kOperatorChangeable));
    createSubComponents(KeyLocation(kChildrenProfile, "", ""));
    return *this;
  }

  std::string type() const override { return "TestManager"; }
  bool canCreateSubcomponents() const override { return true; }

  DCComponent* createComponent(const std::string& name) override {
    return new TestChild(KeyLocation(kChildrenProfile, Tessam::toUpper(name), ""), this, name);
  }

  DCConfigurableComponent* createDefaultComponent(const std::string& name) override {
    if (!Application::Configuration::config().hasApplication(
            KeyLocation(kChildrenProfile, name, ""))) {
      return nullptr;
    }
    return new TestChild(KeyLocation(kChildrenProfile, name, ""), this, name);
  }

  TestManager& refreshFromDefault() override {
    ++refreshes;
    DCConfigurableComponent::refreshFromDefault();
    return *this;
  }

  using DCConfigurableComponent::defaultParameterValue;

  TestChild* child(const std::string& name) const {
    return dynamic_cast<TestChild*>(component(name));
  }

  std::atomic<std::uint32_t> level{0};
  int refreshes = 0;
};

// A fresh configuration root per test; the store is destroyed after each, once the
// test's own members (declared in the derived fixtures) are gone.
class ConfigurationFixture : public ::testing::Test {
 protected:
  std::string path(const std::string& profile, const std::string& application) const {
    return root_.file(profile + "/" + application);
  }
  bool exists(const std::string& profile, const std::string& application) const {
    return std::filesystem::exists(path(profile, application));
  }
  // The application file as it stands on disk.
  std::string read(const std::string& profile, const std::string& application) const {
    return support::readFile(path(profile, application));
  }
  // Whether the file holds the line "key = value" (any comment after it).
  bool storedAs(const std::string& profile, const std::string& application,
                const std::string& key, const std::string& value) const {
    std::istringstream lines(read(profile, application));
    const std::string wanted = key + " = " + value;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == wanted || line.rfind(wanted + " // ", 0) == 0) return true;
    }
    return false;
  }
  bool storesKey(const std::string& profile, const std::string& application,
                 const std::string& key) const {
    std::istringstream lines(read(profile, application));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + " = ", 0) == 0) return true;
    }
    return false;
  }
  // Writes a setting straight into the store, as an earlier run would have left it.
  void store(const std::string& profile, const std::string& application, const std::string& key,
             const std::string& value) {
    Application::Configuration::config().addOrReplaceKey(KeyLocation(profile, application, key),
                                                        value);
  }

  support::ConfigurationRoot root_;
};

}  // namespace componentstest

#endif  // TESTS_COMPONENTS_CONFIGURABLETREE_H
