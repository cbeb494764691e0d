#ifndef PRODUCT_FILETRANSFERMANAGER_H
#define PRODUCT_FILETRANSFERMANAGER_H

// Owns the file movers: one per section of the profile "FILE MOVERS" (except
// "DEFAULT"), built at start-up, and new ones added by an operator's ADD commands (each
// gets a section of its own name there, so the next start rebuilds it). A missing or
// empty profile leaves the manager without subcomponents.
//
// The manager itself has no parameters and no DEFAULT component, and cannot be removed
// permanently; its tasks can be, and can be renamed.

#include <string>

#include "components/DCConfigurableComponent.h"

namespace Zedazuvo {

class FileTransferManager : public Application::DCConfigurableComponent {
 public:
  static constexpr const char* kProfile = "FILE MOVERS";

  // owner: the application (not owned). Visible, visibility level 10.
  FileTransferManager(const Application::KeyLocation& location, Application::DCObject* owner,
                      const std::string& name);

  // The base initialisation, then one task per section of the profile.
  FileTransferManager& initialize() override;
  std::string type() const override;  // "File Transfer Manager"
  bool canCreateSubcomponents() const override;  // true
  // A new FileMover named name, located at (profile, name, ""), through the
  // application's factory; uninitialised. Null when it cannot be created.
  Application::DCComponent* createComponent(const std::string& name) override;
  bool canRemovePermanently() const override;  // false
};

}  // namespace Zedazuvo

#endif  // PRODUCT_FILETRANSFERMANAGER_H
