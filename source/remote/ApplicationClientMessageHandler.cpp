/*
 * A client message handler that gives every message a null answer and otherwise adds only its own
 * name and type to the base handler.
 */
#include "remote/ApplicationClientMessageHandler.h"

#include "logging/Message.h"

namespace Application {

namespace {

// Shared by type() and isType(), so the two cannot disagree.
constexpr const char* kType = "ApplicationClientMessageHandler";

}  // namespace

ApplicationClientMessageHandler::ApplicationClientMessageHandler(DCObject* owner)
    : ClientMessageHandler(owner, kName) {}

std::string ApplicationClientMessageHandler::type() const { return kType; }

bool ApplicationClientMessageHandler::isType(const std::string& name) const {
  // Any name the base class accepts matches here too.
  return name == kType || ClientMessageHandler::isType(name);
}

std::unique_ptr<Message> ApplicationClientMessageHandler::handleMessage(const Message&) {
  return nullptr;
}

}  // namespace Application
