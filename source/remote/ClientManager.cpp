#include "remote/ClientManager.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "logging/Message.h"
#include "platform/TcpConnection.h"
#include "remote/ApplicationClientMessageHandler.h"
#include "remote/ClientApplication.h"
#include "remote/ClientMessageHandler.h"

namespace Application {

namespace {

constexpr const char* kType = "ClientManager";

}  // namespace

ClientManager::ClientManager(DCObject* owner)
    : AbstractDaemon(KeyLocation("MAIN", kName, ""), owner, kName) {}

ClientManager::~ClientManager() {
  try {
    stopListening();
  } catch (...) {
    // A destructor reports nothing.
  }
  std::unique_lock guard(handlersLock_);
  handlers_.clear();
}

ClientManager& ClientManager::setHandlerCreator(HandlerCreator creator) {
  creator_ = std::move(creator);
  return *this;
}

ClientManager& ClientManager::initialize() {
  // Before the listener: no client can come before the chain has its standard handler.
  std::unique_ptr<ClientMessageHandler> standard =
      creator_ ? creator_(this) : std::make_unique<ApplicationClientMessageHandler>(this);
  if (standard == nullptr) {
    throw std::runtime_error("cannot create the application client handler");
  }
  addHandler(std::move(standard));
  AbstractDaemon::initialize();
  return *this;
}

std::unique_ptr<AbstractConnection> ClientManager::createConnection(
    std::unique_ptr<Pennock::TcpConnection> connection) {
  // The application, not the manager, owns the client: its commands and log lines are
  // the application's.
  return std::unique_ptr<AbstractConnection>(new ClientApplication(
      keyLocation(), owner(), ClientApplication::kName, std::move(connection)));
}

std::string ClientManager::type() const { return kType; }

bool ClientManager::isType(const std::string& name) const {
  return name == kType || AbstractDaemon::isType(name);
}

ClientManager& ClientManager::addHandler(std::unique_ptr<ClientMessageHandler> handler) {
  if (handler == nullptr) throw std::logic_error("ClientManager::addHandler(): no handler");
  // It leaves the chain through its owner when it goes (ClientMessageHandler).
  if (handler->owner() != this) {
    throw std::logic_error("ClientManager::addHandler(): the handler " + handler->name() +
                           " belongs to another owner");
  }
  handler->initialize();
  ClientMessageHandler* added = handler.get();
  added->markStandard();
  addComponent(handler.release(), false);
  std::unique_lock guard(handlersLock_);
  handlers_.insert(handlers_.begin(), added);
  return *this;
}

ClientManager& ClientManager::processClientMessage(const Message& message,
                                                   ClientApplication& client) {
  std::vector<std::unique_ptr<Message>> answers;
  {
    std::shared_lock guard(handlersLock_);
    for (ClientMessageHandler* handler : handlers_) {
      std::unique_ptr<Message> answer = handler->handleMessage(message);
      if (answer != nullptr) answers.push_back(std::move(answer));
    }
  }
  // Outside the lock: a client slow to take its answers must not hold up a handler's
  // removal (at the application's teardown) until it reads.
  for (std::unique_ptr<Message>& answer : answers) {
    client.sendMessage(*answer);
    answer.reset();
  }
  return *this;
}

std::size_t ClientManager::numberOfHandlers() const {
  std::shared_lock guard(handlersLock_);
  return handlers_.size();
}

void ClientManager::forgetHandler(const ClientMessageHandler& handler) {
  std::unique_lock guard(handlersLock_);
  std::erase(handlers_, &handler);
}

}  // namespace Application
