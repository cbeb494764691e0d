#ifndef SOURCE_REMOTE_ABSTRACTDAEMON_H
#define SOURCE_REMOTE_ABSTRACTDAEMON_H

// A task that listens on "PORT" (all local addresses; 0 takes any free port, readable
// back through listeningPort()) and turns each accepted client into a connection of
// its subclass's kind (createConnection), which serves it on a worker of its own. The
// daemon itself runs on a private worker (its name followed by " THREAD", registered as
// its subcomponent) that waits for the start signal, so nothing is accepted before the
// application has started. "ACCEPT CONNECTIONS FROM" is the address pattern that new
// connections check their peer against.
//
// Each accept first destroys the connections that have ended. At most kMaxConnections
// are served at once; a client beyond that is logged and its connection closed at once.
// A change of "PORT" opens the new port first (when that fails the old one stays and
// the change is answered with the error), then stops the old worker and starts a new
// one on the new port.
//
// Ownership: the daemon owns its server, its listening worker (a standard subcomponent)
// and its connections (held in a list, not in the tree).
//
// Threads: the slice runs on the listening worker, commands on any thread. The list of
// connections has its own lock. Stopping (removal from the tree, destruction,
// stopListening()) shuts the server and every connection down, so that no thread it
// waits for stays blocked; it must not run on a worker of this daemon. A subclass's
// destructor calls stopListening() first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "threads/DCTask.h"

namespace Pennock {
class TcpConnection;
class TcpServer;
}  // namespace Pennock

namespace Tessam {
class EventSemaphore;
}

namespace Application {

class AbstractConnection;
class DCThread;

class AbstractDaemon : public DCTask {
 public:
  static constexpr const char* kPortName = "PORT";
  static constexpr const char* kAcceptName = "ACCEPT CONNECTIONS FROM";
  static constexpr std::size_t kMaxConnections = 256;
  static constexpr int kBacklog = 20;

  // Listed from the installer level on. owner: not owned.
  AbstractDaemon(const KeyLocation& location, DCObject* owner, const std::string& name);
  ~AbstractDaemon() override;

  // The task's parameters, "PORT" and "ACCEPT CONNECTIONS FROM" (no defaults), then the
  // server and the listening worker. A port in use or a missing setting throws.
  AbstractDaemon& initialize() override;
  // Waits for a client and serves it (see the header comment).
  AbstractDaemon& timeSlice() override;
  // "PORT" after start-up moves the daemon to the new port; then the task's behaviour.
  AbstractDaemon& parameterModified(DCParameter& parameter) override;
  // "PORT" must be a number from 0 to 65535.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  std::string type() const override;  // "AbstractDaemon"
  bool isType(const std::string& name) const override;

  // The connection object for an accepted client, taking the TCP connection over.
  virtual std::unique_ptr<AbstractConnection> createConnection(
      std::unique_ptr<Pennock::TcpConnection> connection) = 0;

  std::uint32_t port() const { return port_.load(std::memory_order_relaxed); }
  // The port the server listens on now (the one the system chose for "PORT" 0); 0
  // before initialisation and after stopping.
  std::uint16_t listeningPort() const { return listeningPort_.load(std::memory_order_acquire); }
  // The connections in the list, and how many of them have ended.
  std::size_t numberOfConnections() const;
  std::size_t numberOfBrokenConnections() const;

  // Before initialize(): what the workers wait for before their first slice (the
  // application's initialisation semaphore). Not owned; null: no wait.
  AbstractDaemon& setStartSignal(Tessam::EventSemaphore* signal);
  // Stops listening and serving: shuts the server and every connection down, destroys
  // the listening worker and the connections (waiting for their threads) and the
  // server. Safe to call again.
  void stopListening();

 protected:
  // Stops listening before the removal destroys the daemon.
  void prepareToDestroy() override;

  // The server; null before initialisation and after stopping. Changed only while no
  // listening worker runs.
  Pennock::TcpServer* tcpServer() const { return server_.get(); }
  // The connections now, in the order they were accepted. Valid on the listening
  // worker only (it alone destroys them).
  std::vector<AbstractConnection*> list() const;

 private:
  std::unique_ptr<Pennock::TcpServer> createServer();
  void startListeningWorker();
  // Shuts the server down and destroys the listening worker, waiting for its loop.
  void stopListeningWorker();
  // Destroys the connections that have ended.
  void removeBrokenConnections();
  std::string acceptPattern() const;

  std::atomic<std::uint32_t> port_{0};
  std::string acceptPattern_;  // under parameterLock()
  std::unique_ptr<Pennock::TcpServer> server_;
  std::atomic<std::uint16_t> listeningPort_{0};
  // The registered, standard subcomponent that runs the daemon; null when none runs.
  DCThread* listeningWorker_ = nullptr;
  std::string listeningWorkerName_;  // the name it is filed under
  Tessam::EventSemaphore* startSignal_ = nullptr;  // not owned: the application's

  // Guards connections_. A leaf: held only to change, copy or count the list;
  // connections are shut down and destroyed after it is released.
  mutable std::mutex connectionsLock_;
  std::vector<std::unique_ptr<AbstractConnection>> connections_;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_ABSTRACTDAEMON_H
