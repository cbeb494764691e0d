#ifndef SOURCE_COMPONENTS_DCCONFIGURABLEDEFAULT_H
#define SOURCE_COMPONENTS_DCCONFIGURABLEDEFAULT_H

// A configurable component whose parameters are defaults for other configurable
// components, its listeners: when one of its parameters changes, every listener with a
// parameter of that name takes the new value as that parameter's default, and applies
// it at once where the parameter uses its default and is runtime changeable.
//
// The listeners are not owned. A listener must be taken off the list (removeListener)
// before it is destroyed, or the default component destroyed first. Like every
// configurable component it is used on the command path only; it takes no lock.

#include <cstdint>
#include <string>
#include <vector>

#include "components/DCConfigurableComponent.h"

namespace Application {

class DCConfigurableDefault : public DCConfigurableComponent {
 public:
  // Visibility level 10; no listeners.
  DCConfigurableDefault(const KeyLocation& location, DCObject* owner, const std::string& name,
                        std::uint32_t properties = 2);

  std::string type() const override;  // "DCConfigurableDefault"
  bool isType(const std::string& name) const override;

  // Appends the component; one added twice is visited twice. Not owned.
  DCConfigurableDefault& addListener(DCConfigurableComponent* component);
  // Takes every entry of the component off the list; an unknown one is ignored.
  DCConfigurableDefault& removeListener(const DCConfigurableComponent* component);
  const std::vector<DCConfigurableComponent*>& listeners() const { return listeners_; }

  // For each listener in order that has a parameter of the name (any case): the value
  // becomes its default, applied at once (changeValue) when the parameter uses its
  // default and is runtime changeable. parameterModified of the listener is not called.
  // Throws what changeValue throws (an invalid Boolean).
  DCConfigurableDefault& modifyListeners(const std::string& name, const std::string& value);

  // The change of DCConfigurableComponent, followed by modifyListeners with the text
  // applied (the default text when the value is "DEFAULT" on a parameter with a
  // default) instead of refreshing the owner's defaults.
  std::string modifyParameter(const std::string& name, const std::string& value,
                              bool keepStore) override;

 private:
  std::vector<DCConfigurableComponent*> listeners_;  // not owned, in order of registration
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCCONFIGURABLEDEFAULT_H
