/*
 * Checks that an address holds its port in network byte order but shows it in host order, and
 * covers the wildcard address and host name lookup.
 */
#include "platform/Address.h"

#include <gtest/gtest.h>


namespace {

TEST(AddressTest, KeepsThePortInNetworkOrderAndShowsItInHostOrder) {
  const Pennock::Address address = Pennock::Address::fromHost("127.0.0.1", 0x1234);
  EXPECT_EQ(0x1234, address.hostPort());
  const std::uint16_t network = address.port();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&network);
  EXPECT_EQ(0x12, bytes[0]);  // most significant byte first
  EXPECT_EQ(0x34, bytes[1]);
  EXPECT_EQ("127.0.0.1", address.addressText());
  // 0x1234 is 4096 + 512 + 48 + 4 = 4660.
  EXPECT_EQ("127.0.0.1:4660", address.asString());
  EXPECT_EQ(Pennock::Address::Protocol::Tcp, address.protocol());
}

TEST(AddressTest, AnyIsAllLocalAddresses) {
  const Pennock::Address any = Pennock::Address::any(23);
  EXPECT_TRUE(any.isAny());
  EXPECT_EQ("0.0.0.0:23", any.asString());
  // A default-constructed address equals the wildcard address with port 0.
  EXPECT_EQ(Pennock::Address(), Pennock::Address::any(0));
}

// From /etc/hosts; tests never ask a name server (an unknown name would).
TEST(AddressTest, ResolvesHostNames) {
  EXPECT_EQ("127.0.0.1", Pennock::Address::fromHost("localhost", 80).addressText());
}

}  // namespace
