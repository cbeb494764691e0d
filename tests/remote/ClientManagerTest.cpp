#include "remote/ClientManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Watchdog.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/Message.h"
#include "platform/TcpClient.h"
#include "platform/TcpConnection.h"
#include "remote/ClientApplication.h"
#include "remote/ClientMessageHandler.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/RemoteSettings.h"
#include "support/StandardSettings.h"
#include "support/Wait.h"

namespace {

using Application::AbstractConnection;
using Application::ClientApplication;
using Application::ClientManager;
using Application::ClientMessageHandler;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::DCObject;
using Application::KeyLocation;
using Application::Message;
using remote_test::Watchdog;

// The wire format of these tests: a message is seven little-endian 32-bit words (id,
// the five parameters, the data length) followed by the data. A message with the id
// kBye ends the session.
constexpr std::uint32_t kBye = 0;
constexpr std::size_t kHeaderBytes = 7 * 4;

void putWord(std::string& bytes, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
}

std::uint32_t getWord(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string encode(const Message& message) {
  std::string bytes;
  for (std::uint32_t word : {message.id(), message.param1(), message.param2(), message.param3(),
                             message.param4(), message.param5(), message.dataLength()}) {
    putWord(bytes, word);
  }
  if (message.dataLength() != 0) {
    bytes.append(reinterpret_cast<const char*>(message.data()), message.dataLength());
  }
  return bytes;
}

// Reads exactly size bytes; false when the stream ends first.
bool readExactly(Pennock::TcpConnection& connection, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const std::size_t count = connection.read(at, size);
    if (count == 0) return false;
    at += count;
    size -= count;
  }
  return true;
}

// The next message of the stream, or null when it ends (between messages or in one).
std::unique_ptr<Message> receive(Pennock::TcpConnection& connection) {
  unsigned char header[kHeaderBytes];
  if (!readExactly(connection, header, sizeof header)) return nullptr;
  std::uint32_t words[7];
  for (int i = 0; i < 7; ++i) words[i] = getWord(header + 4 * i);
  auto message =
      std::make_unique<Message>(words[0], words[1], words[2], words[3], words[4], words[5]);
  std::string data(words[6], '\0');
  if (!data.empty()) {
    if (!readExactly(connection, data.data(), data.size())) return nullptr;
    message->setData(data.data(), static_cast<std::uint32_t>(data.size()));
  }
  return message;
}

// What the server side of a test did, read by the test thread.
struct Observed {
  std::atomic<int> processed{0};  // client messages through processClientMessage
  std::atomic<int> destroyed{0};  // answers destroyed
  std::mutex lock;                // guards destroyedAtSend
  std::vector<int> destroyedAtSend;  // answers destroyed when each answer left

  std::vector<int> atSend() {
    std::lock_guard<std::mutex> guard(lock);
    return destroyedAtSend;
  }
};
Observed* observed = nullptr;  // the running test's

// An answer that counts its destruction.
class CountedAnswer : public Message {
 public:
  using Message::Message;
  ~CountedAnswer() override { ++observed->destroyed; }
};

// Answers every message with one of its own id; param1 repeats the id it answers, the
// data is copied.
class AnsweringHandler : public ClientMessageHandler {
 public:
  AnsweringHandler(DCObject* owner, const std::string& name, std::uint32_t answerId)
      : ClientMessageHandler(owner, name), answerId_(answerId) {}

 protected:
  std::unique_ptr<Message> handleMessage(const Message& message) override {
    auto answer = std::make_unique<CountedAnswer>(answerId_, message.id(), 0, 0, 0, 0);
    answer->setData(message.data(), message.dataLength());
    return answer;
  }

 private:
  std::uint32_t answerId_;
};

// A client of the wire format above.
class WireClient : public ClientApplication {
 public:
  WireClient(const KeyLocation& location, DCObject* owner,
             std::unique_ptr<Pennock::TcpConnection> connection, ClientManager& manager)
      : ClientApplication(location, owner, kName, std::move(connection)), manager_(manager) {}
  ~WireClient() override { stopServing(); }

  WireClient& read() override {
    while (std::unique_ptr<Message> message = receive(*connection())) {
      if (message->id() == kBye) break;
      manager_.processClientMessage(*message, *this);
      ++observed->processed;
    }
    return *this;
  }

 protected:
  WireClient& sendMessage(Message& message) override {
    {
      std::lock_guard<std::mutex> guard(observed->lock);
      observed->destroyedAtSend.push_back(observed->destroyed.load());
    }
    connection()->write(encode(message));
    return *this;
  }

 private:
  ClientManager& manager_;  // not owned: the manager owns this connection
};

class WireClientManager : public ClientManager {
 public:
  using ClientManager::ClientManager;
  using ClientManager::list;
  ~WireClientManager() override { stopListening(); }

  std::unique_ptr<AbstractConnection> createConnection(
      std::unique_ptr<Pennock::TcpConnection> connection) override {
    return std::make_unique<WireClient>(keyLocation(), owner(), std::move(connection), *this);
  }
};

// A client program of the wire format, guarded by a watchdog.
struct Program {
  explicit Program(std::uint16_t port) : tcp("127.0.0.1", port), watchdog(tcp) { tcp.open(); }
  void send(const Message& message) { tcp.write(encode(message)); }
  // Every answer until the server closes the connection.
  std::vector<std::unique_ptr<Message>> answersToEnd() {
    std::vector<std::unique_ptr<Message>> answers;
    while (std::unique_ptr<Message> answer = receive(tcp)) answers.push_back(std::move(answer));
    return answers;
  }
  Pennock::TcpClient tcp;
  Watchdog watchdog;
};

// The application as the framework starts it, and a client manager that a test adds.
class ClientManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observed = &observed_;
    support::writeApplicationSettings(root_);
    // The client manager listens like the telnet daemon: any free port, this computer.
    root_.write("MAIN", ClientManager::kName, support::telnetDaemonSettings());
    application_ = factory_.createApplication();
    application_->initialize();
  }
  void TearDown() override {
    support::destroyApplication(application_);
    observed = nullptr;
  }

  // A manager of the wire format below the application, its standard handler from the
  // factory and, in front of it, answering handlers with these names and answer ids in
  // the order given; serving once the application has finished starting.
  WireClientManager& startManager(
      const std::vector<std::pair<std::string, std::uint32_t>>& handlers = {}) {
    auto* manager = new WireClientManager(application_);
    manager->setHandlerCreator([this](DCObject* owner) {
      return std::unique_ptr<ClientMessageHandler>(factory_.createApplicationClientHandler(owner));
    });
    manager->setStartSignal(application_->initializationSemaphore());
    manager->initialize();
    application_->addComponent(manager, false);
    for (const auto& [name, answerId] : handlers) {
      manager->addHandler(std::make_unique<AnsweringHandler>(manager, name, answerId));
    }
    application_->postInitializationSemaphore();
    return *manager;
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
  Observed observed_;
};

TEST_F(ClientManagerTest, WithOnlyTheStandardHandlerAMessageGetsNoAnswer) {
  WireClientManager& manager = startManager();
  ASSERT_EQ(1u, manager.numberOfHandlers());
  const DCComponent* standard = manager.component("APPLICATION CLIENT HANDLER");
  ASSERT_NE(nullptr, standard);
  EXPECT_EQ("ApplicationClientMessageHandler", standard->type());

  Program program(manager.listeningPort());
  program.send(Message(7, 1, 2, 3, 4, 5));
  program.send(Message(kBye, 0, 0, 0, 0, 0));
  EXPECT_TRUE(program.answersToEnd().empty());
  EXPECT_EQ(1, observed_.processed.load());  // it was offered to the handlers
}

TEST_F(ClientManagerTest, AnswersComeLastAddedFirstAndEachGoesOnceSent) {
  WireClientManager& manager =
      startManager({{"FIRST HANDLER", 101}, {"SECOND HANDLER", 102}});
  ASSERT_EQ(3u, manager.numberOfHandlers());

  Program program(manager.listeningPort());
  Message question(7, 1, 2, 3, 4, 5);
  question.setData("abc", 3);
  program.send(question);
  program.send(Message(kBye, 0, 0, 0, 0, 0));
  const std::vector<std::unique_ptr<Message>> answers = program.answersToEnd();

  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(102u, answers[0]->id());  // the last added is asked first
  EXPECT_EQ(101u, answers[1]->id());
  for (const auto& answer : answers) {
    EXPECT_EQ(7u, answer->param1());
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(answer->data()),
                                 answer->dataLength()));
  }
  // The first answer was destroyed after it left and before the second left.
  EXPECT_EQ((std::vector<int>{0, 1}), observed_.atSend());
  EXPECT_TRUE(support::waitUntil([&] { return observed_.destroyed.load() == 2; }));
}

TEST_F(ClientManagerTest, AnAcceptedClientIsNamedClientAndOwnedByTheApplication) {
  WireClientManager& manager = startManager({{"FIRST HANDLER", 101}});
  Program program(manager.listeningPort());
  program.send(Message(7, 0, 0, 0, 0, 0));
  ASSERT_NE(nullptr, receive(program.tcp));  // served
  // The daemon files a connection once it is initialised, which may be after it served.
  ASSERT_TRUE(support::waitUntil([&] { return manager.numberOfConnections() == 1; }));

  const std::vector<AbstractConnection*> connections = manager.list();
  ASSERT_EQ(1u, connections.size());
  EXPECT_EQ("CLIENT", connections[0]->name());
  EXPECT_EQ(application_, connections[0]->owner());
  EXPECT_TRUE(connections[0]->isType("ClientApplication"));
  program.send(Message(kBye, 0, 0, 0, 0, 0));
  EXPECT_TRUE(program.answersToEnd().empty());
}

TEST_F(ClientManagerTest, TheFactorysManagerLetsAClientGoAtOnce) {
  // The framework's own manager, whose client reads nothing.
  ClientManager* manager = factory_.createClientManager();
  ASSERT_NE(nullptr, manager);
  EXPECT_EQ("ClientManager", manager->type());
  EXPECT_EQ(application_, manager->owner());
  manager->initialize();
  application_->addComponent(manager, false);
  EXPECT_NE(nullptr, manager->component("APPLICATION CLIENT HANDLER"));
  application_->postInitializationSemaphore();

  // Its read() returns at once: the session ends, the connection breaks and waits,
  // costing nothing, for the next accept to reap it.
  Program program(manager->listeningPort());
  EXPECT_TRUE(program.answersToEnd().empty());  // closed by the server
  EXPECT_TRUE(support::waitUntil([&] { return manager->numberOfBrokenConnections() == 1; }));
}

}  // namespace
