#include "platform/TcpClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace Pennock {

namespace {

// Waits for a connect() that a signal interrupted: the kernel goes on connecting,
// and the outcome is the socket's pending error once it becomes writable.
int finishInterruptedConnect(int descriptor) {
  pollfd entry{descriptor, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
    return err;
  }
}

}  // namespace

TcpClient::TcpClient(const std::string& host, std::uint16_t hostPort)
    : host_(host), hostPort_(hostPort) {}

TcpClient::TcpClient(const Address& address)
    : host_(address.addressText()), hostPort_(address.hostPort()), resolved_(true),
      address_(address) {}

TcpClient& TcpClient::open() {
  const std::string target = host_ + ":" + std::to_string(hostPort_);
  if (isOpen()) throw std::logic_error("connection to " + target + " is already open");
  if (isShutDown()) {
    throw std::system_error(ECANCELED, std::generic_category(), "cannot connect to " + target);
  }
  const Address address = resolved_ ? address_ : Address::fromHost(host_, hostPort_);

  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), "cannot connect to " + target);
  }
  // From here on the descriptor belongs to this object: every failure below closes it
  // through close(), and shutdown() from another thread can abort the connect.
  adopt(descriptor, address);
  if (isShutDown()) {
    close();
    throw std::system_error(ECANCELED, std::generic_category(), "cannot connect to " + target);
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address.address();
  peer.sin_port = address.port();
  int err = 0;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    err = errno;
    if (err == EINTR) err = finishInterruptedConnect(descriptor);
  }
  if (err == 0 && isShutDown()) err = ECANCELED;
  if (err != 0) {
    close();
    throw std::system_error(err, std::generic_category(), "cannot connect to " + target);
  }
  repeatShutdownIfRequested();
  return *this;
}

}  // namespace Pennock
