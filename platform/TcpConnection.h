#ifndef PLATFORM_TCPCONNECTION_H
#define PLATFORM_TCPCONNECTION_H

// One connected TCP stream: what TcpServer::acceptConnection() hands out and what a
// TcpClient becomes once open. Blocking reads and writes on the owner's thread; the
// socket is closed by close() or on destruction, exactly once.
//
// Threads: read, write, close and destruction belong to the owner's thread. shutdown()
// may be called from any thread while the object lives: it wakes a read blocked on
// the owner's thread at once (that read returns 0), and from then on read() answers 0
// and write() throws, until close().
//
// Failures throw std::system_error naming the peer and the cause:
//   "cannot write to 127.0.0.1:4021: Broken pipe"
// A write to a peer that has gone never raises SIGPIPE; it throws like any failure.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Address.h"

namespace Pennock {

class TcpServer;

class TcpConnection {
 public:
  virtual ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Waits until at least one byte has arrived and reads up to size bytes of it.
  // Returns the count; 0 when the peer has closed its side or after shutdown().
  // Reading a connection that is not open is a std::logic_error.
  std::size_t read(void* buffer, std::size_t size);
  // Writes all size bytes (waiting while the peer is slow) and returns size.
  std::size_t write(const void* buffer, std::size_t size);
  std::size_t write(std::string_view text) { return write(text.data(), text.size()); }

  // Sends each write at once instead of holding small ones back to merge them with the
  // next (TCP_NODELAY): for request-reply traffic whose replies are single writes.
  // Owner's thread; failures throw std::system_error.
  void setNoDelay();

  // The peer's address as dotted-decimal text ("127.0.0.1"); empty before open.
  std::string asString() const;
  // The peer's address and port.
  const Address& peerAddress() const { return peer_; }

  // Shuts both directions of the stream down; see the thread notes above. Does not
  // close the socket, so a read racing with it never touches a reused descriptor.
  void shutdown();
  bool isShutDown() const { return shutDown_.load(); }

  // Closes the socket; a closed connection may be opened again (TcpClient). Owner's
  // thread only. Closing a closed connection does nothing.
  void close();
  bool isOpen() const { return descriptor_ >= 0; }

 protected:
  TcpConnection() = default;
  // Takes over a connected socket (its descriptor is closed with this object).
  TcpConnection(int descriptor, const Address& peer);
  // Makes the socket this connection's, so that shutdown() reaches it from now on;
  // a shutdown() that came before is applied to it at once.
  void adopt(int descriptor, const Address& peer);
  // Applies a shutdown() that came while the socket was not yet connected (when the
  // call may have had no effect on it).
  void repeatShutdownIfRequested();
  int descriptor() const { return descriptor_; }

 private:
  friend class TcpServer;

  // Guards the changes of descriptor_ (made on the owner's thread) against shutdown()
  // from other threads: no shutdown ever reaches a descriptor that was closed.
  std::mutex lock_;
  int descriptor_ = -1;
  std::atomic<bool> shutDown_{false};
  Address peer_;
};

}  // namespace Pennock

#endif  // PLATFORM_TCPCONNECTION_H
