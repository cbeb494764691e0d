#ifndef SOURCE_REMOTE_ABSTRACTCONNECTION_H
#define SOURCE_REMOTE_ABSTRACTCONNECTION_H

// One accepted TCP client, served by a task on a private worker of its own (a never
// sleeping one, since read() blocks on the network for as long as the client stays).
// Its daemon makes it (AbstractDaemon::createConnection), gives it the accept pattern
// and the start signal, and initialises it: a peer that the pattern does not accept
// (connections from 127.0.0.1 always are) is logged and the connection broken at once,
// without a worker. What is done with the bytes is the subclass's read().
//
// When read() returns or throws, the connection breaks (its TCP connection is closed)
// and its worker's loop ends, so a finished connection costs no processor time until
// its daemon destroys it.
//
// Ownership: the daemon owns the connection; the connection owns its TCP connection and
// its worker (registered as its subcomponent and marked standard; not addressable by
// commands, since connections are not filed in the tree).
//
// Threads: read() and timeSlice() run on the reading worker. shutdown() may be called
// from any thread; stopServing() and destruction from any thread but the reading
// worker's. A subclass's destructor calls stopServing() first, so that no slice runs
// while the subclass's parts go.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "threads/DCTask.h"

namespace Pennock {
class TcpConnection;
}

namespace Tessam {
class EventSemaphore;
}

namespace Application {

class DCThread;

class AbstractConnection : public DCTask {
 public:
  // Takes over the connection (not null). Listed from the operator level on.
  AbstractConnection(const KeyLocation& location, DCObject* owner, const std::string& name,
                     std::unique_ptr<Pennock::TcpConnection> connection);
  // stopServing(), then broken().
  ~AbstractConnection() override;

  // The task's parameters, then the peer check, then the reading worker: created under
  // the connection's name followed by " READING THREAD", started (it waits for the start
  // signal) and initialised. A missing worker setting throws; the worker is registered
  // already and goes with the connection.
  AbstractConnection& initialize() override;
  // read() until the client leaves; see the header comment. An exception of read() is
  // passed on with its message (or "AbstractConnection::timeSlice(): Unknown
  // exception") to the worker, which logs it, unless the worker is being stopped.
  AbstractConnection& timeSlice() override;
  std::string type() const override;  // "AbstractConnection"
  bool isType(const std::string& name) const override;

  // Own operations, in this order.
  // Closes and forgets the TCP connection (the reading worker's thread, or when no
  // worker runs).
  virtual AbstractConnection& broken();
  // Serves the client; may block for as long as it stays connected.
  virtual AbstractConnection& read() = 0;

  bool isBroken() const { return broken_.load(std::memory_order_acquire); }
  // Before initialize(): the pattern of accepted peer addresses ("*" is appended).
  AbstractConnection& setSourceIPTemplate(const std::string& pattern);
  // Before initialize(): what the worker waits for before its first slice. Not owned;
  // null: no wait.
  AbstractConnection& setStartSignal(Tessam::EventSemaphore* signal);
  // The peer's address text ("127.0.0.1"), kept after the connection breaks.
  const std::string& peer() const { return peer_; }

  // Shuts the TCP connection down: a read or write under way returns or fails at once.
  // Any thread.
  void shutdown();
  // Stops serving: shuts down, then stops and destroys the reading worker, waiting for
  // its loop to end. Not from the reading worker itself.
  void stopServing();

 protected:
  // The TCP connection, for read() on the reading worker; null once broken.
  Pennock::TcpConnection* connection() const { return connection_.get(); }

 private:
  // Ends the reading worker's loop after its current slice (without waiting).
  void endReadingLoop();

  // Guards connection_ against shutdown() from other threads while the reading worker
  // closes it. A leaf: only the pointer is taken or the socket shut down under it.
  mutable std::mutex connectionLock_;
  std::unique_ptr<Pennock::TcpConnection> connection_;  // owned; null once broken
  std::atomic<bool> broken_{false};
  // Registered as a subcomponent, destroyed by stopServing(); null until initialised.
  DCThread* readingWorker_ = nullptr;
  std::string sourcePattern_;
  std::string peer_;
  Tessam::EventSemaphore* startSignal_ = nullptr;  // not owned: the application's
};

}  // namespace Application

#endif  // SOURCE_REMOTE_ABSTRACTCONNECTION_H
