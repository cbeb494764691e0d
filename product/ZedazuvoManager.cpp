/*
 * Keeps the reboot tasks as subcomponents, leaving their storage and commands to the base classes
 * and supplying only the profile and the way to make one task.
 */
#include "product/ZedazuvoManager.h"

#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoFactory.h"
#include "product/RebootTask.h"

namespace Zedazuvo {

using Application::KeyLocation;

ZedazuvoManager::ZedazuvoManager(const KeyLocation& location, Application::DCObject* owner,
                                 const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kOperatorLevel) {}

ZedazuvoManager& ZedazuvoManager::initialize() {
  DCConfigurableComponent::initialize();
  createSubComponents(KeyLocation(kProfile, "", ""));
  return *this;
}

std::string ZedazuvoManager::type() const { return "Zedazuvo Manager"; }

bool ZedazuvoManager::canCreateSubcomponents() const { return true; }

Application::DCComponent* ZedazuvoManager::createComponent(const std::string& name) {
  ZedazuvoApplication* application = ZedazuvoApplication::instance();
  if (application == nullptr) return nullptr;
  // ADD COMPONENT nightly arrives here as NIGHTLY and gives a task at (ZEDAZUVOS, NIGHTLY, "");
  // addComponentReply() then initialises and registers it.
  return application->zedazuvoFactory().createRebootTask(KeyLocation(kProfile, name, ""), this, name);
}

// The base removePermanently() throws on false, before it touches the tasks below.
bool ZedazuvoManager::canRemovePermanently() const { return false; }

}  // namespace Zedazuvo
