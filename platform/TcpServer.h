#ifndef PLATFORM_TCPSERVER_H
#define PLATFORM_TCPSERVER_H

// A listening TCP endpoint. The constructor binds (with SO_REUSEADDR) and listens at
// once; acceptConnection() blocks until a client connects.
//
// Threads: acceptConnection() runs on one thread at a time, the owner's; shutdown()
// may be called from any other thread while the server lives and wakes a blocked
// accept at once. The socket is closed on destruction.

#include <atomic>
#include <memory>

#include "platform/Address.h"
#include "platform/TcpConnection.h"

namespace Pennock {

class TcpServer {
 public:
  static constexpr int kDefaultBacklog = 5;

  // Listens on the address (Address::any(port) for all local addresses; port 0
  // takes any free port, readable back through address()). Failures throw
  // std::system_error: "cannot listen on 0.0.0.0:2323: Address already in use".
  explicit TcpServer(const Address& address, int backlog = kDefaultBacklog);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Waits for the next client and returns its connection, owned by the caller.
  // Returns null once shutdown() has been called (also when it was called before).
  // A failure of the listening socket itself (for example no descriptor left)
  // throws std::system_error; connections that break while they are being accepted
  // are skipped.
  std::unique_ptr<TcpConnection> acceptConnection();

  // Wakes a blocked acceptConnection() and makes every later one return null.
  void shutdown();
  bool isShutDown() const { return shutDown_.load(); }

  // The bound address, with the actual port.
  const Address& address() const { return address_; }

 private:
  int listener_ = -1;
  int wakeUp_ = -1;  // an event descriptor that becomes readable on shutdown()
  std::atomic<bool> shutDown_{false};
  Address address_;
};

}  // namespace Pennock

#endif  // PLATFORM_TCPSERVER_H
