#include "platform/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Address.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// A connected pair on 127.0.0.1: the client's end and the server's accepted end.
class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Pennock::TcpServer>(Pennock::Address::fromHost("127.0.0.1", 0));
    client_ = std::make_unique<Pennock::TcpClient>("127.0.0.1", server_->address().hostPort());
    client_->open();  // completes in the kernel's backlog, before the accept
    accepted_ = server_->acceptConnection();
    ASSERT_NE(nullptr, accepted_);
  }

  // Reads exactly size bytes from the connection, or fewer when it ends first.
  static std::string readExactly(Pennock::TcpConnection& connection, std::size_t size) {
    std::string text;
    char buffer[4096];
    while (text.size() < size) {
      const std::size_t count =
          connection.read(buffer, std::min(sizeof buffer, size - text.size()));
      if (count == 0) break;
      text.append(buffer, count);
    }
    return text;
  }

  std::unique_ptr<Pennock::TcpServer> server_;
  std::unique_ptr<Pennock::TcpClient> client_;
  std::unique_ptr<Pennock::TcpConnection> accepted_;
};

TEST_F(TcpConnectionTest, EchoRoundTripCarriesAllBytes) {
  // The server's end echoes everything until the client closes; a payload larger than
  // the socket buffers makes both writes and reads take several rounds.
  auto echo = std::async(std::launch::async, [this] {
    char buffer[8192];
    std::size_t total = 0;
    for (std::size_t count; (count = accepted_->read(buffer, sizeof buffer)) > 0;) {
      accepted_->write(buffer, count);
      total += count;
    }
    return total;
  });
  std::string payload(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  auto reader = std::async(std::launch::async,
                           [this, &payload] { return readExactly(*client_, payload.size()); });
  EXPECT_EQ(payload.size(), client_->write(payload));
  ASSERT_EQ(std::future_status::ready, reader.wait_for(kDeadline));
  EXPECT_TRUE(reader.get() == payload);
  client_->close();
  ASSERT_EQ(std::future_status::ready, echo.wait_for(kDeadline));
  EXPECT_EQ(payload.size(), echo.get());
}

TEST_F(TcpConnectionTest, ReadReturnsZeroWhenThePeerCloses) {
  accepted_->write("bye");
  accepted_.reset();  // closes the server's end
  EXPECT_EQ("bye", readExactly(*client_, 3));
  char byte = 0;
  EXPECT_EQ(0u, client_->read(&byte, 1));
}

TEST_F(TcpConnectionTest, ShutdownFromAnotherThreadWakesABlockedRead) {
  std::promise<void> reading;
  auto blocked = std::async(std::launch::async, [this, &reading] {
    char byte = 0;
    reading.set_value();
    return accepted_->read(&byte, 1);  // nothing is ever sent
  });
  reading.get_future().wait();
  accepted_->shutdown();  // whether the read has begun or not, it must end with 0
  ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
  EXPECT_EQ(0u, blocked.get());
  EXPECT_TRUE(accepted_->isShutDown());
  char byte = 0;
  EXPECT_EQ(0u, accepted_->read(&byte, 1));
  EXPECT_THROW(accepted_->write("x"), std::system_error);
  // The peer sees the end of the stream too.
  EXPECT_EQ(0u, client_->read(&byte, 1));
}

TEST_F(TcpConnectionTest, WritingToAPeerThatHasGoneThrowsInsteadOfRaisingSigpipe) {
  accepted_.reset();
  const std::string block(64 * 1024, 'x');
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string message;
  // The first writes may still land in the socket buffer; the reset then fails one.
  while (message.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      client_->write(block);
    } catch (const std::system_error& error) {
      message = error.what();
    }
  }
  const std::string prefix = "cannot write to 127.0.0.1:" +
                             std::to_string(server_->address().hostPort()) + ": ";
  EXPECT_EQ(0u, message.rfind(prefix, 0)) << message;
}

TEST_F(TcpConnectionTest, AsStringIsThePeersDottedAddress) {
  EXPECT_EQ("127.0.0.1", accepted_->asString());
  EXPECT_EQ("127.0.0.1", client_->asString());
  EXPECT_EQ(server_->address().hostPort(), client_->peerAddress().hostPort());
}

TEST_F(TcpConnectionTest, ClosedConnectionRefusesReadAndWrite) {
  accepted_->close();
  EXPECT_FALSE(accepted_->isOpen());
  EXPECT_EQ("", accepted_->asString());
  char byte = 0;
  EXPECT_THROW(accepted_->read(&byte, 1), std::logic_error);
  EXPECT_THROW(accepted_->write("x"), std::logic_error);
  accepted_->close();  // a second close does nothing
}

}  // namespace
