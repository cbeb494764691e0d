#include "platform/TcpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace Pennock {

TcpConnection::TcpConnection(int descriptor, const Address& peer) { adopt(descriptor, peer); }

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::adopt(int descriptor, const Address& peer) {
  const std::lock_guard<std::mutex> guard(lock_);
  descriptor_ = descriptor;
  peer_ = peer;
  if (shutDown_.load()) ::shutdown(descriptor_, SHUT_RDWR);
}

void TcpConnection::repeatShutdownIfRequested() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (shutDown_.load() && descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

std::size_t TcpConnection::read(void* buffer, std::size_t size) {
  if (descriptor_ < 0) throw std::logic_error("cannot read: the connection is not open");
  if (shutDown_.load()) return 0;
  for (;;) {
    const ssize_t count = ::recv(descriptor_, buffer, size, 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    const int err = errno;
    if (err == EINTR) continue;
    // A shutdown() from another thread may surface as an error on some kernels;
    // for the reader it means the same as the end of the stream.
    if (shutDown_.load()) return 0;
    throw std::system_error(err, std::generic_category(), "cannot read from " + peer_.asString());
  }
}

std::size_t TcpConnection::write(const void* buffer, std::size_t size) {
  if (descriptor_ < 0) throw std::logic_error("cannot write: the connection is not open");
  const char* data = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL: a peer that has gone yields EPIPE here instead of a SIGPIPE that
    // would end the whole service.
    const ssize_t count = ::send(descriptor_, data + done, size - done, MSG_NOSIGNAL);
    if (count < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      throw std::system_error(err, std::generic_category(), "cannot write to " + peer_.asString());
    }
    done += static_cast<std::size_t>(count);
  }
  return size;
}

void TcpConnection::setNoDelay() {
  if (descriptor_ < 0) throw std::logic_error("cannot set no delay: the connection is not open");
  const int on = 1;
  if (::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(),
                            "cannot set no delay on " + peer_.asString());
  }
}

std::string TcpConnection::asString() const {
  return descriptor_ >= 0 ? peer_.addressText() : std::string();
}

void TcpConnection::shutdown() {
  const std::lock_guard<std::mutex> guard(lock_);
  shutDown_.store(true);
  // SHUT_RDWR wakes a recv() blocked on another thread (it returns 0) and aborts a
  // connect() in progress. The descriptor stays open: only the owner closes it.
  if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

void TcpConnection::close() {
  const std::lock_guard<std::mutex> guard(lock_);
  shutDown_.store(false);
  if (descriptor_ < 0) return;
  // No retry on EINTR: Linux has released the descriptor whatever close() answers,
  // and a second close could hit a descriptor another thread has just opened.
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace Pennock
