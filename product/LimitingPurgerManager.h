#ifndef PRODUCT_LIMITINGPURGERMANAGER_H
#define PRODUCT_LIMITINGPURGERMANAGER_H

// The product's purger manager: the framework's, without a DEFAULT purger. A section
// "DEFAULT" of "PURGERS" is neither a purger nor a source of defaults here, so every
// purger section must hold all of its own values. Its purgers are the factory's
// (LoggingFilePurger in the product).

#include <string>

#include "purging/PurgerManager.h"

namespace Zedazuvo {

class LimitingPurgerManager : public Application::PurgerManager {
 public:
  // owner: the application (not owned). Named and located as the framework's manager.
  explicit LimitingPurgerManager(Application::DCObject* owner);

  // The framework's: a purger at ("PURGERS", name, "") from the factory.
  Application::DCComponent* createComponent(const std::string& name) override;
  // Always null: the product has no DEFAULT purger.
  Application::DCConfigurableComponent* createDefaultComponent(const std::string& name) override;
  bool canCreateSubcomponents() const override;  // true
};

}  // namespace Zedazuvo

#endif  // PRODUCT_LIMITINGPURGERMANAGER_H
