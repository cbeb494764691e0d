/*
 * Creates file movers through the product application's factory, with this manager as their owner.
 * initialize() has the base class build them from the profile, and createComponent() supplies a
 * single mover by name.
 */
#include "product/FileTransferManager.h"

#include "product/FileMover.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"

namespace Zedazuvo {

using Application::KeyLocation;

FileTransferManager::FileTransferManager(const KeyLocation& location, Application::DCObject* owner,
                                         const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kOperatorLevel) {}

FileTransferManager& FileTransferManager::initialize() {
  DCConfigurableComponent::initialize();
  // Only the profile is given here, with section and key empty; createComponent() puts the mover's
  // name in as the section.
  createSubComponents(KeyLocation(kProfile, "", ""));
  return *this;
}

std::string FileTransferManager::type() const { return "File Transfer Manager"; }

bool FileTransferManager::canCreateSubcomponents() const { return true; }

Application::DCComponent* FileTransferManager::createComponent(const std::string& name) {
  ZedazuvoApplication* application = ZedazuvoApplication::instance();
  // The factory is reached through the product application, so without one no mover can be made.
  if (application == nullptr) return nullptr;
  return application->zedazuvoFactory().createFileMover(KeyLocation(kProfile, name, ""), this,
                                                        name);
}

bool FileTransferManager::canRemovePermanently() const { return false; }

}  // namespace Zedazuvo
