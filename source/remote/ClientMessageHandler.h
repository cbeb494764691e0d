#ifndef SOURCE_REMOTE_CLIENTMESSAGEHANDLER_H
#define SOURCE_REMOTE_CLIENTMESSAGEHANDLER_H

// One link of a client manager's chain of handlers: it is offered every message that a
// client sends and may answer it with a message of its own, which goes back to that
// client. Its settings live in the application named after it in the profile "MAIN".
//
// Ownership: the client manager's tree holds it (ClientManager::addHandler registers it
// as the manager's subcomponent); its owner must be that manager.
//
// Threads: handleMessage() runs on the reading worker of the client whose message it is,
// so several clients' messages may reach one handler at the same time: a handler that
// keeps state guards it itself. Taking a handler out of the tree (its removal, the
// manager's teardown) waits until it has answered the messages under way.

#include <memory>
#include <string>

#include "components/DCConfigurableComponent.h"

namespace Application {

class ClientManager;
class Message;

class ClientMessageHandler : public DCConfigurableComponent {
 public:
  // owner: the client manager (not owned). Location ("MAIN", name, ""), visible,
  // visibility level 10.
  ClientMessageHandler(DCObject* owner, const std::string& name);
  ~ClientMessageHandler() override;

  std::string type() const override;  // "ClientMessageHandler"
  bool isType(const std::string& name) const override;

 protected:
  // Own operation.
  // The answer to a client's message, handed to the caller, or null for none. The
  // message is the caller's: no reference to it is kept after the return.
  virtual std::unique_ptr<Message> handleMessage(const Message& message) = 0;

  // Leaves the manager's chain (waiting for the answers under way) before it goes.
  void prepareToDestroy() override;

 private:
  friend class ClientManager;  // asks handleMessage()
};

}  // namespace Application

#endif  // SOURCE_REMOTE_CLIENTMESSAGEHANDLER_H
