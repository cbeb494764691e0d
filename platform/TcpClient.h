#ifndef PLATFORM_TCPCLIENT_H
#define PLATFORM_TCPCLIENT_H

// The connecting side of a TCP stream: made from a host name text (or dotted text)
// and a port, or from an Address; connected by open(). Afterwards it is the
// TcpConnection it derives from, with the same thread rules.

#include <cstdint>
#include <string>

#include "platform/Address.h"
#include "platform/TcpConnection.h"

namespace Pennock {

class TcpClient : public TcpConnection {
 public:
  // The host is resolved by open(), not here; the port is in host byte order.
  TcpClient(const std::string& host, std::uint16_t hostPort);
  explicit TcpClient(const Address& address);

  // Resolves the host and connects, blocking until the peer has accepted or refused.
  // Failures throw std::system_error naming the host as given and the port:
  //   "cannot connect to localhost:4021: Connection refused"
  //   "cannot resolve host nosuch.invalid: Name or service not known"
  // Opening an open client is a std::logic_error; after close() it may be opened again.
  // A shutdown() from another thread aborts a connect in progress; one that comes
  // before open() makes open() throw until close().
  TcpClient& open();

  // The host text as given (or the address's dotted text) and the port.
  const std::string& host() const { return host_; }
  std::uint16_t hostPort() const { return hostPort_; }

 private:
  std::string host_;
  std::uint16_t hostPort_ = 0;
  bool resolved_ = false;  // address_ is known without asking the resolver
  Address address_;
};

}  // namespace Pennock

#endif  // PLATFORM_TCPCLIENT_H
