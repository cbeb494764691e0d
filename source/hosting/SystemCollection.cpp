#include "hosting/SystemCollection.h"

#include <exception>
#include <memory>

#include "components/ComponentTree.h"
#include "configuration/Configuration.h"
#include "hosting/AbstractSystem.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "hosting/SystemFactory.h"

namespace Application {

namespace {
constexpr const char* kSystemApplication = "SYSTEM";
constexpr const char* kTypeKey = "TYPE";
constexpr const char* kSystemsProfile = "/SYSTEMS";
constexpr std::uint32_t kSystemErrorLevel = 10;
}  // namespace

SystemCollection::SystemCollection(const KeyLocation& location, DCObject* owner)
    : DCConfigurableComponent(location, owner, "SYSTEMS", kVisible, kInstallerLevel) {}

SystemCollection::~SystemCollection() = default;

SystemCollection& SystemCollection::setTopLevel() {
  topLevel_ = true;
  return *this;
}

SystemCollection& SystemCollection::initialize() {
  DCConfigurableComponent::initialize();
  const KeyLocation systemsLocation(keyLocation().profile() + kSystemsProfile, "", "");
  for (Configuration::SubprofilesCursor cursor(systemsLocation); cursor; ++cursor) {
    KeyLocation location = cursor.keyLocationAtCursor();
    location.setApplication(kSystemApplication);
    addSystem(location);
  }
  return *this;
}

std::string SystemCollection::type() const { return "SystemCollection"; }

bool SystemCollection::isType(const std::string& name) const {
  return name == "SystemCollection" || DCConfigurableComponent::isType(name);
}

void SystemCollection::addSystem(const KeyLocation& location) {
  // A missing "SYSTEM" application or "TYPE" key throws here on purpose: a system
  // described without a type is a broken configuration, and start-up reports it.
  const std::string systemType =
      Configuration::config().keyValue(KeyLocation(location.profile(), location.application(),
                                                   kTypeKey));
  const std::string systemName = location.profileName();

  std::unique_ptr<SystemFactory> factory;
  if (!topLevel_) {
    if (auto* owningSystem = dynamic_cast<AbstractSystem*>(owner())) {
      factory.reset(owningSystem->factory().createSystemFactory(systemType));
    }
  }
  if (!factory) {
    factory.reset(DCApplication::application().applicationFactory().createSystemFactory(
        systemType));
  }
  if (!factory) {
    logSysError(kSystemErrorLevel, "Unknown type %s specified for %s", systemType.c_str(),
                systemName.c_str());
    return;
  }

  std::unique_ptr<AbstractSystem> system(
      factory->createSystem(location, this, systemName.c_str()));
  if (!system) {
    return;  // out of memory: the factory reports nothing, the system is left out
  }
  // The system keeps its factory alive for as long as it exists.
  system->adoptFactory(std::move(factory));
  try {
    system->initialize();
    addComponent(system.get(), false);
    system.release();  // the tree holds it now
  } catch (const std::exception& e) {
    logSysError(kSystemErrorLevel, "System %s failed to initialize %s", systemName.c_str(),
                e.what());
    // The half-built system goes with the unique_ptr, and what it registered with it:
    // its destructor would leave its nested collection (and systems) behind.
    destroySubtree(*system);
  }
}

}  // namespace Application
