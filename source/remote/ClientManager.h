#ifndef SOURCE_REMOTE_CLIENTMANAGER_H
#define SOURCE_REMOTE_CLIENTMANAGER_H

// "CLIENT MANAGER": the daemon that accepts client programs exchanging Message records
// with the running system. Each accepted client is served by a ClientApplication named
// "CLIENT"; every message a client sends is offered to the chain of handlers, each of
// which may answer with a message of its own that goes back to that client. Its settings
// ("PORT", "ACCEPT CONNECTIONS FROM", the task's and its workers' parameters) live in the
// application "CLIENT MANAGER" of the profile "MAIN", which its connections share.
//
// The framework's start-up never creates one; a product that wants client programs
// calls its factory's createClientManager(), initialises the manager and registers it
// under its application, and supplies the wire format in subclasses of this class and of
// ClientApplication (see there). This class reads and answers nothing by itself.
//
// The chain starts with the standard handler, made at initialisation by the creator the
// factory hands over (its createApplicationClientHandler), before the listener opens;
// without a creator it is an ApplicationClientMessageHandler. Handlers added later stand
// in front of it: the most recently added is asked first, and every handler is asked.
//
// Ownership: the handlers are the manager's subcomponents, marked standard (the chain
// keeps pointers to them, so no command removes or renames them); the chain does not
// own them. The connections' owner is the application (the manager's owner).
//
// Threads: processClientMessage() runs on the client's reading worker, for several
// clients at once. The chain has a reader-writer lock: held shared while the handlers
// answer one message (answers are sent to the client after it is released), exclusive
// to add a handler or take one out, so a handler's removal waits for the answers under
// way. A handler must therefore neither add a handler nor wait for the removal of one
// while it answers.

#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "remote/AbstractDaemon.h"

namespace Application {

class ClientApplication;
class ClientMessageHandler;
class Message;

class ClientManager : public AbstractDaemon {
 public:
  static constexpr const char* kName = "CLIENT MANAGER";

  // Makes the standard handler with the given owner (the manager); null when it cannot.
  using HandlerCreator = std::function<std::unique_ptr<ClientMessageHandler>(DCObject* owner)>;

  // owner: the application (not owned). Location ("MAIN", "CLIENT MANAGER", "").
  explicit ClientManager(DCObject* owner);
  // Stops listening and serving first (AbstractDaemon::stopListening), then empties the
  // chain; the handlers go with the tree.
  ~ClientManager() override;

  // Before initialize(): what makes the standard handler.
  ClientManager& setHandlerCreator(HandlerCreator creator);

  // The standard handler first (addHandler), then the daemon's initialisation: the
  // parameters, the listening socket and the listening worker. Throws
  // std::runtime_error "cannot create the application client handler" when the creator
  // makes none.
  ClientManager& initialize() override;
  // A ClientApplication named "CLIENT" at the manager's location, owned by the
  // application.
  std::unique_ptr<AbstractConnection> createConnection(
      std::unique_ptr<Pennock::TcpConnection> connection) override;
  std::string type() const override;  // "ClientManager"
  bool isType(const std::string& name) const override;

  // Initialises the handler, puts it in front of the chain and registers it as a
  // subcomponent (standard). Its owner must be this manager (std::logic_error
  // otherwise, and it is destroyed). Any thread but a handler's answering one.
  ClientManager& addHandler(std::unique_ptr<ClientMessageHandler> handler);
  // Offers the message to every handler, the most recently added first, then sends
  // each answer to the client in that order and destroys it once sent. Called by a
  // ClientApplication subclass from read(), on its reading worker, for each message its
  // client sends. An exception of a handler or of the sending reaches the caller; the
  // answers not yet sent are destroyed.
  ClientManager& processClientMessage(const Message& message, ClientApplication& client);

  // The handlers in the chain.
  std::size_t numberOfHandlers() const;

 private:
  friend class ClientMessageHandler;
  // Takes the handler out of the chain, waiting until no message is being answered.
  // Nothing happens when it is not in the chain.
  void forgetHandler(const ClientMessageHandler& handler);

  HandlerCreator creator_;  // set before initialize(), read only by it
  // Guards handlers_. Held shared while the handlers answer a message (they may take any
  // lock of the tree under it), exclusive only to change the list; taken with no other
  // lock held.
  mutable std::shared_mutex handlersLock_;
  // Most recently added first. Not owned: the tree holds the handlers.
  std::vector<ClientMessageHandler*> handlers_;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_CLIENTMANAGER_H
