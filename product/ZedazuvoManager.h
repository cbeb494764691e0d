#ifndef PRODUCT_ZEDAZUVOMANAGER_H
#define PRODUCT_ZEDAZUVOMANAGER_H

// Owns the reboot tasks: one per section of the profile "ZEDAZUVOS" (except
// "DEFAULT"), built at start-up, and new ones added by an operator's ADD commands (each
// gets a section of its own name there, so the next start rebuilds it).
//
// The manager itself has no parameters and no DEFAULT component, and cannot be removed
// permanently; its tasks can be, and can be renamed.

#include <string>

#include "components/DCConfigurableComponent.h"

namespace Zedazuvo {

class ZedazuvoManager : public Application::DCConfigurableComponent {
 public:
  static constexpr const char* kProfile = "ZEDAZUVOS";

  // owner: the application (not owned). Visible, visibility level 10.
  ZedazuvoManager(const Application::KeyLocation& location, Application::DCObject* owner,
                  const std::string& name);

  // The base initialisation, then one task per section of the profile.
  ZedazuvoManager& initialize() override;
  std::string type() const override;  // "Zedazuvo Manager"
  bool canCreateSubcomponents() const override;  // true
  // A new RebootTask named name, located at (profile, name, ""), through the
  // application's factory; uninitialised. Null when it cannot be created.
  Application::DCComponent* createComponent(const std::string& name) override;
  bool canRemovePermanently() const override;  // false
};

}  // namespace Zedazuvo

#endif  // PRODUCT_ZEDAZUVOMANAGER_H
