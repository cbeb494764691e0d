#include "components/DCConfigurableDefault.h"

#include <algorithm>

#include "components/DCParameter.h"

namespace Application {

DCConfigurableDefault::DCConfigurableDefault(const KeyLocation& location, DCObject* owner,
                                             const std::string& name,
                                             std::uint32_t properties)
    : DCConfigurableComponent(location, owner, name, properties, kOperatorLevel) {}

std::string DCConfigurableDefault::type() const { return "DCConfigurableDefault"; }

bool DCConfigurableDefault::isType(const std::string& name) const {
  return name == "DCConfigurableDefault" || DCConfigurableComponent::isType(name);
}

DCConfigurableDefault& DCConfigurableDefault::addListener(DCConfigurableComponent* component) {
  listeners_.push_back(component);
  return *this;
}

DCConfigurableDefault& DCConfigurableDefault::removeListener(
    const DCConfigurableComponent* component) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), component),
                   listeners_.end());
  return *this;
}

DCConfigurableDefault& DCConfigurableDefault::modifyListeners(const std::string& name,
                                                              const std::string& value) {
  for (DCConfigurableComponent* listener : listeners_) {
    // The default component's command lock is held (a change of it calls this): the
    // order is the default component's, then each listener's.
    std::lock_guard<std::recursive_mutex> commands(listener->commandLock());
    DCParameter* target = listener->parameter(name);
    if (target == nullptr) {
      continue;
    }
    target->setDefaultValue(value);
    if (target->isUsingDefault() && target->isRuntimeChangeable()) {
      target->changeValue(value);
    }
  }
  return *this;
}

std::string DCConfigurableDefault::modifyParameter(const std::string& name,
                                                   const std::string& value, bool keepStore) {
  return modifyParameterWith(name, value, keepStore, [this, &value](DCParameter& changed) {
    // "DEFAULT" puts this parameter back on its own default; the listeners take that
    // text, never the word itself, which is no value of any type.
    const bool toDefault = value == "DEFAULT" && changed.hasDefaultValue();
    modifyListeners(changed.name(), toDefault ? changed.defaultValue() : value);
  });
}

}  // namespace Application
