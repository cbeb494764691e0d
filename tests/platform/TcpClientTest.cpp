/*
 * Checks how a client connects, fails and reopens, using real sockets on the loopback interface. A
 * server bound to port 0 supplies the port number, which is read back from its address before a
 * client is built. Failures are compared as whole texts through connectError, which turns the
 * system_error thrown by open into a string. The last test walks one client through open, close,
 * shutdown and reopening, so its steps depend on their order.
 */
#include "platform/TcpClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/Address.h"
#include "platform/TcpServer.h"

namespace {

// A port on 127.0.0.1 where nobody listens: one that a server has just given back.
std::uint16_t closedPort() {
  Pennock::TcpServer server(Pennock::Address::fromHost("127.0.0.1", 0));
  // The port is read while the server still holds it; its destructor runs after the return value
  // is made.
  return server.address().hostPort();
}

std::string connectError(Pennock::TcpClient& client) {
  try {
    client.open();
  } catch (const std::system_error& error) {
    return error.what();
  }
  return "connected";
}

TEST(TcpClientTest, RefusedConnectionNamesTheHostAsGivenAndThePort) {
  const std::uint16_t port = closedPort();
  const std::string where = ":" + std::to_string(port) + ": Connection refused";
  Pennock::TcpClient byText("127.0.0.1", port);
  EXPECT_EQ("cannot connect to 127.0.0.1" + where, connectError(byText));
  Pennock::TcpClient byName("localhost", port);
  EXPECT_EQ("cannot connect to localhost" + where, connectError(byName));
  Pennock::TcpClient byAddress(Pennock::Address::fromHost("127.0.0.1", port));
  EXPECT_EQ("cannot connect to 127.0.0.1" + where, connectError(byAddress));
  EXPECT_FALSE(byText.isOpen());
}

TEST(TcpClientTest, ConnectsByHostNameAndByAddress) {
  Pennock::TcpServer server(Pennock::Address::any(0));
  const std::uint16_t port = server.address().hostPort();
  Pennock::TcpClient byName("localhost", port);
  byName.open();
  Pennock::TcpClient byAddress(Pennock::Address::fromHost("127.0.0.1", port));
  byAddress.open();
  // The clients connected in this order, and accept hands connections out in the same order. A
  // wrong pairing would leave the read waiting for bytes sent on the other connection.
  for (Pennock::TcpClient* client : {&byName, &byAddress}) {
    const std::unique_ptr<Pennock::TcpConnection> accepted = server.acceptConnection();
    ASSERT_NE(nullptr, accepted);
    client->write("hi");
    char buffer[2];
    ASSERT_EQ(2u, accepted->read(buffer, 2));
    EXPECT_EQ("hi", std::string(buffer, 2));
  }
}

TEST(TcpClientTest, OpenIsRefusedWhileOpenAndAfterShutdownUntilClose) {
  Pennock::TcpServer server(Pennock::Address::fromHost("127.0.0.1", 0));
  Pennock::TcpClient client("127.0.0.1", server.address().hostPort());
  client.open();
  EXPECT_THROW(client.open(), std::logic_error);
  client.close();
  client.shutdown();  // a stop request that comes before the connect
  EXPECT_EQ("cannot connect to 127.0.0.1:" + std::to_string(server.address().hostPort()) +
                ": Operation canceled",
            connectError(client));
  // Closing also clears the stop request; without it the next open would be cancelled again.
  client.close();
  client.open();
  EXPECT_TRUE(client.isOpen());
}

}  // namespace
