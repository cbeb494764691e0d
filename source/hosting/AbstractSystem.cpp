#include "hosting/AbstractSystem.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "components/DCParameter.h"
#include "hosting/SystemCollection.h"
#include "hosting/SystemFactory.h"
#include "logging/ErrorManager.h"

namespace Application {

namespace {
constexpr const char* kOperational = "OPERATIONAL";
constexpr const char* kErrorManagerApplication = "ERROR MANAGER";
}  // namespace

AbstractSystem::AbstractSystem(SystemFactory* factory, const KeyLocation& location,
                               DCObject* owner, const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kOperatorLevel),
      factory_(factory) {
  if (factory_ == nullptr) {
    throw std::logic_error("system " + name + " needs a system factory");
  }
}

AbstractSystem::~AbstractSystem() = default;

AbstractSystem& AbstractSystem::ownerConfiguredInOut(bool configuredIn) {
  ownerConfiguredIn_ = configuredIn;
  return *this;
}

AbstractSystem& AbstractSystem::initialize() {
  DCConfigurableComponent::initialize();

  KeyLocation managerLocation = keyLocation();
  managerLocation.setApplication(kErrorManagerApplication);
  errorManager_ = factory_->createErrorManager(managerLocation, this);
  // Registered even when its initialisation fails, so that whoever destroys this
  // half-built system stops and destroys it with the rest (and finds the nested systems
  // created so far below it).
  if (errorManager_ != nullptr) initializeAndAdd(*errorManager_);

  // The nested systems exist before "OPERATIONAL" is loaded, so that loading it can tell
  // them whether their owner is operational.
  SystemCollection* nested = factory_->createSystemCollection(keyLocation());
  if (nested != nullptr) {
    initializeAndAdd(*nested);
    systems_ = nested;
  }

  addParameter(std::make_unique<DCParameter>(kOperational, Boolean, &operational_,
                                             mutableKeyLocation(), nullptr, nullptr,
                                             DCParameter::kOperatorChangeable));
  return *this;
}

std::string AbstractSystem::type() const { return "AbstractSystem"; }

bool AbstractSystem::isType(const std::string& name) const {
  return name == "AbstractSystem" || DCConfigurableComponent::isType(name);
}

AbstractSystem& AbstractSystem::parameterModified(DCParameter& parameter) {
  if (parameter.name() != kOperational) {
    DCConfigurableComponent::parameterModified(parameter);
    return *this;
  }
  if (systems_ != nullptr) {
    for (const auto& [name, component] : systems_->components()) {
      if (auto* system = dynamic_cast<AbstractSystem*>(component)) {
        system->ownerConfiguredInOut(operational_.load());
      }
    }
  }
  return *this;
}

AbstractSystem& AbstractSystem::adoptFactory(std::unique_ptr<SystemFactory> factory) {
  ownedFactory_ = std::move(factory);
  return *this;
}

}  // namespace Application
