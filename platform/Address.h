#ifndef PLATFORM_ADDRESS_H
#define PLATFORM_ADDRESS_H

// An IPv4 endpoint of the TCP library: address and port, protocol TCP. Both are kept
// in network byte order, as the sockets want them; the host-order accessors serve
// people and texts. Plain data: safe to copy between threads.

#include <cstdint>
#include <string>

namespace Pennock {

class Address {
 public:
  enum class Protocol { Tcp };

  // All local addresses (0.0.0.0), port 0.
  Address() = default;
  // Address and port both in network byte order.
  Address(std::uint32_t networkAddress, std::uint16_t networkPort);

  // All local addresses with the port in host byte order (0: any free port).
  static Address any(std::uint16_t hostPort);
  // From dotted-decimal text ("127.0.0.1") or a host name, resolved to its first IPv4
  // address. An unknown name throws std::system_error:
  //   "cannot resolve host nosuch.invalid: Name or service not known"
  static Address fromHost(const std::string& host, std::uint16_t hostPort);

  std::uint32_t address() const { return address_; }  // network byte order
  std::uint16_t port() const { return port_; }         // network byte order
  std::uint16_t hostPort() const;
  Protocol protocol() const { return Protocol::Tcp; }
  bool isAny() const { return address_ == 0; }

  // "127.0.0.1"
  std::string addressText() const;
  // "127.0.0.1:2323"
  std::string asString() const;

  friend bool operator==(const Address&, const Address&) = default;

 private:
  std::uint32_t address_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace Pennock

#endif  // PLATFORM_ADDRESS_H
