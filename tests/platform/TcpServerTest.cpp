/*
 * Exercises a listening socket from bind to close: reading back the port, accepting, being shut
 * down during an accept, and failing to bind. Clients in the same process connect before the
 * accept is called, so one thread can play both ends. Only the shutdown test needs a second
 * thread, because its accept has no connection to return. The last test repeats the normal and
 * failing paths and compares the process's descriptor counts before and after.
 */
#include "platform/TcpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Address.h"
#include "platform/TcpClient.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

std::size_t openDescriptors() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own while it lists the directory. It is counted in each
  // call, so it cancels out when two counts are compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

Pennock::Address loopback(std::uint16_t port) {
  return Pennock::Address::fromHost("127.0.0.1", port);
}

TEST(TcpServerTest, PortZeroTakesAFreePortThatCanBeReadBack) {
  Pennock::TcpServer server(Pennock::Address::any(0));
  const std::uint16_t port = server.address().hostPort();
  EXPECT_NE(0, port);
  // Reading the address back fills in the chosen port but keeps the wildcard host.
  EXPECT_TRUE(server.address().isAny());
  Pennock::TcpClient client(loopback(port));
  client.open();
  const std::unique_ptr<Pennock::TcpConnection> accepted = server.acceptConnection();
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ("127.0.0.1", accepted->asString());
}

TEST(TcpServerTest, ShutdownFromAnotherThreadWakesABlockedAccept) {
  Pennock::TcpServer server(loopback(0));
  std::promise<void> accepting;
  auto blocked = std::async(std::launch::async, [&] {
    accepting.set_value();
    return server.acceptConnection();  // no client ever comes
  });
  accepting.get_future().wait();
  server.shutdown();  // whether the accept has begun or not, it must answer null
  ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
  EXPECT_EQ(nullptr, blocked.get());
  EXPECT_TRUE(server.isShutDown());
  EXPECT_EQ(nullptr, server.acceptConnection());  // and so does every later one
}

TEST(TcpServerTest, ListeningOnAPortInUseFailsWithTheAddress) {
  Pennock::TcpServer first(Pennock::Address::any(0));
  const std::uint16_t port = first.address().hostPort();
  try {
    Pennock::TcpServer second(Pennock::Address::any(port));
    FAIL() << "two servers listen on port " << port;
  } catch (const std::system_error& error) {
    EXPECT_EQ("cannot listen on 0.0.0.0:" + std::to_string(port) + ": Address already in use",
              std::string(error.what()));
  }
}

// Every socket is closed exactly once on every path: served, refused, failed to listen,
// shut down.
TEST(TcpServerTest, LeavesNoDescriptorBehind) {
  const std::size_t before = openDescriptors();
  // Repeating the round makes a small leak plain: one lost descriptor per round would end as 20
  // extra.
  for (int round = 0; round < 20; ++round) {
    std::uint16_t freedPort = 0;
    {
      Pennock::TcpServer server(loopback(0), 1);
      freedPort = server.address().hostPort();
      Pennock::TcpClient client("127.0.0.1", freedPort);
      client.open();
      std::unique_ptr<Pennock::TcpConnection> accepted = server.acceptConnection();
      ASSERT_NE(nullptr, accepted);
      client.write("ping");
      char buffer[4];
      ASSERT_EQ(4u, accepted->read(buffer, sizeof buffer));
      accepted->shutdown();
      client.close();
      client.open();  // reopened after close, then closed by the destructor
      // The port is still in use, so this constructor throws. No destructor runs for an object
      // whose constructor threw, so the socket must be released on the way out.
      EXPECT_THROW(Pennock::TcpServer(loopback(freedPort)), std::system_error);
      server.shutdown();
      EXPECT_EQ(nullptr, server.acceptConnection());
    }
    // The block above has destroyed the server, so nobody listens on its port and the connect
    // fails.
    Pennock::TcpClient refused("127.0.0.1", freedPort);
    EXPECT_THROW(refused.open(), std::system_error);
  }
  EXPECT_EQ(before, openDescriptors());
}

}  // namespace
