/*
 * Leaves the making of purgers to the base PurgerManager and answers null for a default component,
 * whatever name is asked for.
 */
#include "product/LimitingPurgerManager.h"

namespace Zedazuvo {

LimitingPurgerManager::LimitingPurgerManager(Application::DCObject* owner)
    : PurgerManager(owner) {}

Application::DCComponent* LimitingPurgerManager::createComponent(const std::string& name) {
  return PurgerManager::createComponent(name);
}

Application::DCConfigurableComponent* LimitingPurgerManager::createDefaultComponent(
    const std::string&) {
  return nullptr;
}

bool LimitingPurgerManager::canCreateSubcomponents() const { return true; }

}  // namespace Zedazuvo
