#include "platform/TcpServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Pennock {

namespace {

// accept() reports some failures of the one connection being accepted (it was reset,
// or the network under it failed); the listener itself is fine and waits for the next.
bool isFailureOfOneConnection(int err) {
  switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void throwListenError(int err, const Address& address) {
  throw std::system_error(err, std::generic_category(), "cannot listen on " + address.asString());
}

}  // namespace

TcpServer::TcpServer(const Address& address, int backlog) : address_(address) {
  // Non-blocking listener: after poll() says a client waits, the client may already
  // have gone, and a blocking accept() would then hang beyond the reach of shutdown().
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (listener_ < 0) throwListenError(errno, address);
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address.address();
  local.sin_port = address.port();
  socklen_t length = sizeof local;
  int err = 0;
  if (::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, backlog) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    err = errno;
  } else {
    address_ = Address(local.sin_addr.s_addr, local.sin_port);
    wakeUp_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUp_ < 0) err = errno;
  }
  if (err != 0) {
    ::close(listener_);  // the destructor does not run for a throwing constructor
    throwListenError(err, address);
  }
}

TcpServer::~TcpServer() {
  ::close(listener_);
  ::close(wakeUp_);
}

std::unique_ptr<TcpConnection> TcpServer::acceptConnection() {
  pollfd entries[2] = {{listener_, POLLIN, 0}, {wakeUp_, POLLIN, 0}};
  for (;;) {
    if (shutDown_.load()) return nullptr;
    if (::poll(entries, 2, -1) < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      throw std::system_error(err, std::generic_category(),
                              "cannot accept a connection on " + address_.asString());
    }
    if (shutDown_.load() || (entries[1].revents & POLLIN) != 0) return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The accepted socket is blocking (accept4 does not pass O_NONBLOCK on) and is
    // closed on exec, like every descriptor of the system.
    const int descriptor =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (descriptor < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || isFailureOfOneConnection(err)) {
        continue;
      }
      throw std::system_error(err, std::generic_category(),
                              "cannot accept a connection on " + address_.asString());
    }
    try {
      return std::unique_ptr<TcpConnection>(
          new TcpConnection(descriptor, Address(peer.sin_addr.s_addr, peer.sin_port)));
    } catch (...) {
      ::close(descriptor);  // not yet owned by a connection
      throw;
    }
  }
}

void TcpServer::shutdown() {
  shutDown_.store(true);
  const std::uint64_t one = 1;
  // The counter stays non-zero, so the descriptor stays readable for every later poll.
  [[maybe_unused]] const ssize_t written = ::write(wakeUp_, &one, sizeof one);
}

}  // namespace Pennock
