/*
 * Gives a handler its identity in the component tree and takes it out of its manager's chain when
 * the tree destroys it; answering messages is left to subclasses.
 */
#include "remote/ClientMessageHandler.h"

#include "logging/Message.h"
#include "remote/ClientManager.h"

namespace Application {

namespace {

constexpr const char* kType = "ClientMessageHandler";

}  // namespace

ClientMessageHandler::ClientMessageHandler(DCObject* owner, const std::string& name)
    : DCConfigurableComponent(KeyLocation("MAIN", name, ""), owner, name, kVisible,
                              kOperatorLevel) {}

ClientMessageHandler::~ClientMessageHandler() = default;

std::string ClientMessageHandler::type() const { return kType; }

bool ClientMessageHandler::isType(const std::string& name) const {
  return name == kType || DCConfigurableComponent::isType(name);
}

// An owner that is not a ClientManager, or none at all, makes the cast null, and only the base
// class's step runs.
void ClientMessageHandler::prepareToDestroy() {
  // The owner is still whole: a subtree goes deepest first.
  if (auto* manager = dynamic_cast<ClientManager*>(owner())) manager->forgetHandler(*this);
  DCConfigurableComponent::prepareToDestroy();
}

}  // namespace Application
