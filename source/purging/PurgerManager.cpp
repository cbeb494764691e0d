#include "purging/PurgerManager.h"

#include <utility>

#include "configuration/Configuration.h"
#include "purging/PurgerTask.h"

namespace Application {

PurgerManager::PurgerManager(DCObject* owner)
    : DCConfigurableComponent(KeyLocation("MAIN", kName, ""), owner, kName, kVisible,
                              kOperatorLevel) {}

PurgerManager& PurgerManager::setPurgerCreator(PurgerCreator creator) {
  creator_ = std::move(creator);
  return *this;
}

PurgerManager& PurgerManager::initialize() {
  DCConfigurableComponent::initialize();
  createSubComponents(KeyLocation(kProfile, "", ""));
  return *this;
}

std::string PurgerManager::type() const { return "PurgerManager"; }

bool PurgerManager::isType(const std::string& name) const {
  return name == "PurgerManager" || DCConfigurableComponent::isType(name);
}

bool PurgerManager::canCreateSubcomponents() const { return true; }

DCComponent* PurgerManager::createComponent(const std::string& name) {
  if (!creator_) return nullptr;
  return creator_(kFilePurgerType, KeyLocation(kProfile, name, ""), this, name.c_str());
}

bool PurgerManager::canRemovePermanently() const { return false; }

DCConfigurableComponent* PurgerManager::createDefaultComponent(const std::string& name) {
  if (!Configuration::config().hasApplication(KeyLocation(kProfile, name, ""))) return nullptr;
  auto* purger = dynamic_cast<PurgerTask*>(createComponent(name));
  if (purger != nullptr) purger->markAsDefaultsOnly();
  return purger;
}

}  // namespace Application
