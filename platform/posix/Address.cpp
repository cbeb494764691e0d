/*
 * Turns a dotted IPv4 literal or a host name into an IPv4 address with a port, and renders the
 * pair as text again. Address and port are held in network byte order: the factories convert the
 * port on the way in, and hostPort() converts it back for callers and for asString(). Resolver
 * failures leave as std::system_error.
 */
#include "platform/Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace Pennock {

namespace {

// Name resolution reports its own codes (EAI_*), not errno values; this category
// turns them into the resolver's texts so they read like every other failure.
class ResolverCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

// Error categories compare by object address, so every resolver error must refer to this one
// instance.
const std::error_category& resolverCategory() {
  static const ResolverCategory category;
  return category;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

}  // namespace

Address::Address(std::uint32_t networkAddress, std::uint16_t networkPort)
    : address_(networkAddress), port_(networkPort) {}

Address Address::any(std::uint16_t hostPort) {
  // On a little-endian machine port 8080 (0x1F90) is held as 0x901F, which reads as 36895 until
  // hostPort() swaps it back.
  return Address(htonl(INADDR_ANY), htons(hostPort));
}

Address Address::fromHost(const std::string& host, std::uint16_t hostPort) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    return Address(parsed.s_addr, htons(hostPort));
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      // Copied first, because building the message string may change errno.
      const int err = errno;
      throw std::system_error(err, std::generic_category(), "cannot resolve host " + host);
    }
    throw std::system_error(rc, resolverCategory(), "cannot resolve host " + host);
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
  // The first IPv4 entry in the resolver's order wins; owner frees the list on return and on
  // throw.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      return Address(ipv4->sin_addr.s_addr, htons(hostPort));
    }
  }
  throw std::system_error(EAI_NONAME, resolverCategory(), "cannot resolve host " + host);
}

std::uint16_t Address::hostPort() const { return ntohs(port_); }

std::string Address::addressText() const {
  in_addr raw{};
  raw.s_addr = address_;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}

std::string Address::asString() const {
  return addressText() + ":" + std::to_string(hostPort());
}

}  // namespace Pennock
