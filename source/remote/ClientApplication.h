#ifndef SOURCE_REMOTE_CLIENTAPPLICATION_H
#define SOURCE_REMOTE_CLIENTAPPLICATION_H

// One client program connected to the client manager, exchanging Message records with
// the running system. The framework fixes no wire format: this connection reads and
// sends nothing. A product that switches the client manager on derives from it,
// overrides read() (it waits for the client's messages and hands each to its manager's
// processClientMessage()) and sendMessage() (it sends one answer), and makes its
// manager create that kind (ClientManager::createConnection).
//
// Here read() returns at once. As with every connection, a read() that returns ends the
// session: the TCP connection is closed and the reading worker's loop ends, so a client
// of this base class is let go as soon as it is served, and its worker never spins.
//
// Ownership: the client manager owns it (in its daemon list); its owner is the
// application, not the manager.
//
// Threads: read() and sendMessage() run on the connection's reading worker. A subclass's
// destructor calls stopServing() first, so that no slice runs while its parts go.

#include <memory>
#include <string>

#include "remote/AbstractConnection.h"

namespace Application {

class ClientManager;
class Message;

class ClientApplication : public AbstractConnection {
 public:
  static constexpr const char* kName = "CLIENT";

  // Stops serving first (AbstractConnection::stopServing).
  ~ClientApplication() override;

  // Returns at once, reading nothing (see the header comment).
  ClientApplication& read() override;
  std::string type() const override;  // "ClientApplication"
  bool isType(const std::string& name) const override;

 protected:
  // Made by a client manager: all passed to AbstractConnection.
  ClientApplication(const KeyLocation& location, DCObject* owner, const std::string& name,
                    std::unique_ptr<Pennock::TcpConnection> connection);

  // Own operation.
  // Sends one message to the client. Nothing here.
  virtual ClientApplication& sendMessage(Message& message);

 private:
  friend class ClientManager;  // creates it and sends the handlers' answers
};

}  // namespace Application

#endif  // SOURCE_REMOTE_CLIENTAPPLICATION_H
