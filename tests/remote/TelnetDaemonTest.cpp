#include "remote/TelnetDaemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ThrowawayAccount.h"
#include "Watchdog.h"
#include "components/ComponentTree.h"
#include "components/DCConfigurableComponent.h"
#include "platform/Strings.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "remote/AbstractConnection.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetClientConnection.h"
#include "remote/TelnetConnection.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Process.h"
#include "support/Wait.h"
#include "threads/DCThread.h"

namespace {

using remote_test::Watchdog;
using Application::AbstractConnection;
using Application::DCComponent;
using Application::DCConfigurableComponent;
using Application::DCThread;
using Application::KeyLocation;
using Application::SecuritySystem;
using Application::TelnetClientConnection;
using Application::TelnetConnection;
using Application::TelnetDaemon;
using remote_test::ThrowawayAccount;

constexpr const char* kGreeting =
    "Welcome to server application\r\n You are connected to  APPLICATION\r\n Your current "
    "access level is 5\r\nDC >";
constexpr const char* kInvalidSession = "ERROR: Invalid session id\r\n";

// A telnet client guarded by a watchdog.
struct Client {
  explicit Client(std::uint16_t port) : telnet("127.0.0.1", port), watchdog(telnet) {}
  TelnetClientConnection telnet;
  Watchdog watchdog;
};

// Everything the server sends until it closes the connection (or the watchdog does).
std::string readToEnd(Pennock::TcpConnection& connection) {
  std::string text;
  char block[4096];
  while (const std::size_t count = connection.read(block, sizeof block)) text.append(block, count);
  return text;
}

// Reads until the text ends with the end (or the connection ends).
std::string readUntilEnd(Pennock::TcpConnection& connection, const std::string& end) {
  std::string text;
  char block[4096];
  while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
    const std::size_t count = connection.read(block, sizeof block);
    if (count == 0) break;
    text.append(block, count);
  }
  return text;
}

// A daemon whose connections the test may look at.
class VisibleTelnetDaemon : public TelnetDaemon {
 public:
  using TelnetDaemon::list;
  using TelnetDaemon::TelnetDaemon;
};

class TelnetDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("MAIN", TelnetDaemon::kName,
                {{"PORT", "0"},
                 {"ACCEPT CONNECTIONS FROM", "127.0.0.1"},
                 {"THREAD NAME", "NULL"},
                 {"OPERATIONAL", "YES"},
                 {"PRIORITY LEVEL", "NO CHANGE"},
                 {"MAX SLEEP TIME", "1000"},
                 {"EXIT AFTER EXCEPTION", "NO"}});
  }

  void TearDown() override {
    if (application_ != nullptr) {
      Application::destroySubtree(*application_);
      application_.reset();
    }
  }

  // The root "APPLICATION" with a security system (default level 5, the throwaway
  // account's groups when given) and the daemon below it.
  void start(const ThrowawayAccount* account = nullptr) {
    remote_test::writeSecuritySettings(root_, account);
    application_ = std::make_unique<DCConfigurableComponent>(
        KeyLocation("MAIN", "APPLICATION", ""), nullptr, "APPLICATION");
    application_->initialize();
    security_ = new SecuritySystem(application_.get());
    security_->initialize();
    application_->addComponent(security_, false);
    daemon_ = new VisibleTelnetDaemon(application_.get());
    daemon_->initialize();
    application_->addComponent(daemon_, false);
    ASSERT_NE(0, daemon_->listeningPort());
  }

  std::uint16_t port() const { return daemon_->listeningPort(); }

  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>(port());
    client->telnet.connect();
    return client;
  }

  std::string modify(const std::string& name, const std::string& value) {
    return daemon_->modifyParameter(name, value, true);
  }

  // How many log lines hold the text, once at least one does (lines are logged after
  // the reply has left) or the deadline has passed.
  std::size_t logged(const std::string& text) const {
    std::size_t count = 0;
    support::waitUntil([&] {
      count = 0;
      for (const auto& [code, line] : capture_.log().lines()) {
        if (line.find(text) != std::string::npos) ++count;
      }
      return count != 0;
    });
    return count;
  }
  // The same without waiting: for texts that must not be there.
  std::size_t loggedNow(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& [code, line] : capture_.log().lines()) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  support::ConfigurationRoot root_;
  support::ScopedCapture capture_;
  std::unique_ptr<DCConfigurableComponent> application_;
  SecuritySystem* security_ = nullptr;      // owned by application_'s tree
  VisibleTelnetDaemon* daemon_ = nullptr;  // owned by application_'s tree
};

// Connects from the source address (a loopback address other than 127.0.0.1) and
// answers what the server sends until it closes the connection; "<open>" when it was
// still open at the deadline.
std::string receiveFrom(const char* source, std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return "<no socket>";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  std::string text;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(socket);
    return "<no connection>";
  }
  const auto deadline = std::chrono::steady_clock::now() + support::kWaitTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      text = "<open>";
      break;
    }
    char block[4096];
    const ssize_t count = ::recv(socket, block, sizeof block, 0);
    if (count <= 0) break;
    text.append(block, static_cast<std::size_t>(count));
    // A served client is greeted: enough to know.
    if (text.find("DC >") != std::string::npos) break;
  }
  ::close(socket);
  return text;
}

TEST_F(TelnetDaemonTest, GreetsAndAnswersEachLineWithItsPrompt) {
  start();
  Pennock::TcpClient client("127.0.0.1", port());
  Watchdog watchdog(client);
  client.open();
  EXPECT_EQ(kGreeting, readUntilEnd(client, "DC >"));
  // Line feed alone, carriage return and line feed, and two lines in one packet.
  client.write("NAME\n");
  EXPECT_EQ("APPLICATION\r\n\r\nDC >", readUntilEnd(client, "DC >"));
  client.write("NAME\r\n");
  EXPECT_EQ("APPLICATION\r\n\r\nDC >", readUntilEnd(client, "DC >"));
  client.write("NAME\nNAME\r\n");
  EXPECT_EQ("APPLICATION\r\n\r\nDC >APPLICATION\r\n\r\nDC >",
            readUntilEnd(client, "DC >APPLICATION\r\n\r\nDC >"));
}

TEST_F(TelnetDaemonTest, ClientConnectionAnswersTheReplyWithOneLineEnd) {
  start();
  const std::unique_ptr<Client> client = connect();
  EXPECT_EQ("APPLICATION\r\n", client->telnet.sendCommand("NAME"));
  EXPECT_EQ("5\r\n", client->telnet.sendCommand("SECURITY SYSTEM:LEVEL"));
}

TEST_F(TelnetDaemonTest, LinesRunAtTheLevelOfTheirSession) {
  start();
  const std::unique_ptr<Client> client = connect();
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"PING", "OK\r\n"},
      {"  NAME \t", "APPLICATION\r\n"},
      {"", "ERROR: empty command string\r\n"},
      {"_SESSION:12345 PING", kInvalidSession},
      {"_SESSION:12345 NAME", kInvalidSession},  // NAME does not run
      {"_session:12345 SECURITY SYSTEM:LEVEL", kInvalidSession},
      {"_SESSION:1", kInvalidSession},
      {"_SESSION:none SECURITY SYSTEM:LEVEL", "5\r\n"},  // not a number: no session
      // Only the two spellings make a prefix; this one is a path to an unknown component.
      {"_Session:12345 NAME", "ERROR: component not found : _SESSION\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, client->telnet.sendCommand(c.line));
  }
}

TEST_F(TelnetDaemonTest, ExitOrByeClosesWithoutReplyAndEndsTheWorker) {
  start();
  // "EXIT\r\0": a carriage return typed at a telnet client comes as CR NUL.
  for (const std::string line : {std::string("exit"), std::string("Exit"), std::string("EXIT   "),
                                 std::string("bye"), std::string("_SESSION:77 EXIT"),
                                 std::string("EXIT\r\0", 6)}) {
    SCOPED_TRACE(line);
    const std::unique_ptr<Client> client = connect();
    client->telnet.write(std::string(line) + "\r\n");
    EXPECT_EQ("", readToEnd(client->telnet));
  }
  // Each accept removed the connection before it; the last one stays, broken, until the
  // next client comes, and its worker's loop has ended instead of spinning.
  ASSERT_TRUE(support::waitUntil([&] { return daemon_->numberOfBrokenConnections() == 1; }));
  EXPECT_EQ(1u, daemon_->numberOfConnections());
  AbstractConnection* ended = daemon_->list().front();
  auto* worker = dynamic_cast<DCThread*>(ended->component("TELNET CONNECTION READING THREAD"));
  ASSERT_NE(nullptr, worker);
  EXPECT_TRUE(support::waitUntil([&] { return !worker->isRunning(); }));

  // The new client is greeted before its daemon files it.
  const std::unique_ptr<Client> next = connect();
  EXPECT_TRUE(support::waitUntil([&] {
    return daemon_->numberOfConnections() == 1 && daemon_->numberOfBrokenConnections() == 0;
  }));
}

TEST_F(TelnetDaemonTest, PasswordAndKeyNeverReachTheLog) {
  start();
  const std::unique_ptr<Client> client = connect();
  EXPECT_EQ("INVALID USER NAME OR PASSWORD\r\n",
            client->telnet.sendCommand("SECURITY SYSTEM:LOGIN kv-no-such-user S3cret-Pw r"));
  // A mixed-case word is not LOGIN there, and the reply repeats the line upper-cased.
  EXPECT_EQ("ERROR: unknown command LOGIN KV-NO-SUCH-USER S3CRET-PW R\r\n",
            client->telnet.sendCommand("SECURITY SYSTEM:Login kv-no-such-user S3cret-Pw r"));
  EXPECT_EQ(1u, logged("TELNET CONNECTION:SECURITY SYSTEM:LOGIN kv-no-such-user ***** r"));
  EXPECT_EQ(1u, logged("TELNET CONNECTION:ERROR: unknown command LOGIN KV-NO-SUCH-USER ***** R"));
  EXPECT_EQ(0u, loggedNow("S3cret-Pw"));
  EXPECT_EQ(0u, loggedNow("S3CRET-PW"));
}

TEST(TelnetMaskingTest, MasksTheLoginPasswordWhereverTheCommandStands) {
  struct Case {
    const char* line;
    const char* shown;
    const char* password;
  };
  const Case cases[] = {
      {"LOGIN bob secret remark", "LOGIN bob ***** remark", "secret"},
      {"login\tbob\tse:cret\tremark", "login\tbob\t*****\tremark", "se:cret"},
      {"_SESSION:42 SECURITY SYSTEM:LOGIN bob secret r", "_SESSION:42 SECURITY SYSTEM:LOGIN bob ***** r",
       "secret"},
      {"SECURITY SYSTEM: LOGIN bob secret", "SECURITY SYSTEM: LOGIN bob *****", "secret"},
      {"LOGIN login secret r", "LOGIN login ***** r", "secret"},
      {"LOGIN bob", "LOGIN bob", ""},  // no password
      {"LOGINS bob secret r", "LOGINS bob secret r", ""},
      {"NAME", "NAME", ""},
      // Not a LOGIN: only the URL's password goes.
      {"MODIFY SOURCE DIRECTORY=ftp://user:secret@127.0.0.1/x",
       "MODIFY SOURCE DIRECTORY=ftp://user:*****@127.0.0.1/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string password;
    EXPECT_EQ(c.shown, TelnetConnection::maskedLine(c.line, password));
    EXPECT_EQ(c.password, password);
  }
  EXPECT_EQ("key:***** level:20", TelnetConnection::maskedReply("key:4012 level:20", "pw"));
  EXPECT_EQ("ERROR: x ***** y", TelnetConnection::maskedReply("ERROR: x SECRET y", "secret"));
  EXPECT_EQ("OK", TelnetConnection::maskedReply("OK", ""));
  EXPECT_EQ("ERROR: x FTP://USER:*****@HOST/X",
            TelnetConnection::maskedReply("ERROR: x FTP://USER:SECRET@HOST/X", ""));
}

TEST_F(TelnetDaemonTest, LoginOpensASessionForLaterLines) {
  if (!ThrowawayAccount::available()) GTEST_SKIP() << "needs root to create a user";
  ThrowawayAccount account;
  account.setGroups({account.operators()});
  start(&account);
  const std::unique_ptr<Client> client = connect();
  const std::string reply = client->telnet.sendCommand("SECURITY SYSTEM:LOGIN " + account.user() +
                                                       " " + account.password() + " desk");
  ASSERT_TRUE(Tessam::startsWith(reply, "key:")) << reply;
  const std::string key = Tessam::word(reply.substr(4), 1);
  EXPECT_EQ("key:" + key + " level:10\r\n", reply);
  const std::string session = "_SESSION:" + key + " ";

  // The key serves on another connection too.
  const std::unique_ptr<Client> other = connect();
  EXPECT_EQ("10\r\n", other->telnet.sendCommand(session + "SECURITY SYSTEM:LEVEL"));
  EXPECT_EQ("OK\r\n", other->telnet.sendCommand(session + "PING"));
  EXPECT_EQ("User logged out. \r\n",
            client->telnet.sendCommand(session + "SECURITY SYSTEM:LOGOUT " + key));
  EXPECT_EQ(kInvalidSession, other->telnet.sendCommand(session + "NAME"));

  EXPECT_EQ(1u, logged("TELNET CONNECTION:key:***** level:10"));
  EXPECT_EQ(0u, loggedNow(account.password()));
  EXPECT_EQ(0u, loggedNow("key:" + key));
}

TEST_F(TelnetDaemonTest, OverlongLineClosesTheConnection) {
  start();
  {
    // Exactly at the bound: answered.
    const std::unique_ptr<Client> client = connect();
    const std::string reply = client->telnet.sendCommand(std::string(65536, 'A'));
    EXPECT_TRUE(Tessam::startsWith(reply, "ERROR: ")) << reply.substr(0, 40);
  }
  const std::unique_ptr<Client> client = connect();
  client->telnet.write(std::string(65537, 'A'));
  EXPECT_EQ("", readToEnd(client->telnet));
  EXPECT_EQ(1u, logged("Line longer than 65536 bytes from 127.0.0.1, connection closed"));
}

TEST_F(TelnetDaemonTest, ServesAtMostTheBoundAndGoesOn) {
  start();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < TelnetDaemon::kMaxConnections; ++i) clients.push_back(connect());

  Client refused(port());
  refused.telnet.open();
  EXPECT_EQ("", readToEnd(refused.telnet));
  EXPECT_EQ(1u, logged("Too many connections, connection from 127.0.0.1 refused"));

  clients.front()->telnet.write("EXIT\n");
  EXPECT_EQ("", readToEnd(clients.front()->telnet));
  ASSERT_TRUE(support::waitUntil([&] { return daemon_->numberOfBrokenConnections() == 1; }));
  const std::unique_ptr<Client> next = connect();
  EXPECT_EQ("APPLICATION\r\n", next->telnet.sendCommand("NAME"));
  EXPECT_EQ("APPLICATION\r\n", clients.back()->telnet.sendCommand("NAME"));
}

TEST_F(TelnetDaemonTest, PortChangeMovesTheListenerOnly) {
  start();
  const std::uint16_t old = port();
  const std::unique_ptr<Client> staying = connect();
  std::uint16_t fresh = 0;
  {
    Pennock::TcpServer probe(Pennock::Address::any(0));
    fresh = probe.address().hostPort();
  }
  ASSERT_EQ("OK", modify("PORT", std::to_string(fresh)));
  EXPECT_EQ(fresh, port());
  EXPECT_EQ("APPLICATION\r\n", connect()->telnet.sendCommand("NAME"));
  TelnetClientConnection gone("127.0.0.1", old);
  EXPECT_THROW(gone.open(), std::system_error);
  // A client of the old port is still served.
  EXPECT_EQ("APPLICATION\r\n", staying->telnet.sendCommand("NAME"));

  // A port in use is refused; the daemon stays where it was.
  Pennock::TcpServer busy(Pennock::Address::any(0));
  const std::string busyPort = std::to_string(busy.address().hostPort());
  EXPECT_TRUE(Tessam::startsWith(modify("PORT", busyPort), "ERROR")) << busyPort;
  EXPECT_EQ(fresh, port());
  EXPECT_EQ("APPLICATION\r\n", connect()->telnet.sendCommand("NAME"));
  EXPECT_TRUE(Tessam::startsWith(modify("PORT", "70000"), "ERROR"));
}

TEST_F(TelnetDaemonTest, AcceptsOnlyPeersMatchingThePattern) {
  start();
  ASSERT_EQ("OK", modify("ACCEPT CONNECTIONS FROM", "192.168.1."));
  // Nothing is sent to a refused peer.
  EXPECT_EQ("", receiveFrom("127.0.0.2", port()));
  ASSERT_TRUE(support::waitUntil([&] {
    return capture_.log().count(10, "TELNET CONNECTION:Connection attempt from unauthorized IP "
                                    "address 127.0.0.2") == 1;
  }));
  // The local computer is always served.
  EXPECT_EQ("APPLICATION\r\n", connect()->telnet.sendCommand("NAME"));

  for (const char* pattern : {"127.0.0.", ""}) {
    SCOPED_TRACE(pattern);
    ASSERT_EQ("OK", modify("ACCEPT CONNECTIONS FROM", pattern));
    EXPECT_EQ(kGreeting, receiveFrom("127.0.0.2", port()));
  }
}

TEST_F(TelnetDaemonTest, RemovalStopsListenerAndConnectionsPromptly) {
  start();
  const std::unique_ptr<Client> idle = connect();
  const std::uint16_t listened = port();
  application_->removeComponent(TelnetDaemon::kName);
  // The idle client's blocked read on the server's side was woken and its connection
  // closed; nothing listens any more.
  EXPECT_EQ("", readToEnd(idle->telnet));
  TelnetClientConnection late("127.0.0.1", listened);
  EXPECT_THROW(late.open(), std::system_error);
}

TEST_F(TelnetDaemonTest, StockTelnetClientIsServed) {
  if (!std::filesystem::exists("/usr/bin/telnet")) GTEST_SKIP() << "no /usr/bin/telnet";
  start();
  support::Process telnet("/usr/bin/telnet", {"127.0.0.1", std::to_string(port())});
  // The program sends each line feed it reads as a carriage return and a line feed.
  ASSERT_TRUE(telnet.write("NAME\n"));
  ASSERT_TRUE(telnet.write("EXIT\n"));
  ASSERT_TRUE(telnet.wait(support::kWaitTimeout).has_value()) << telnet.output();
  // It prints carriage returns as it sees fit: compared without them.
  const std::string shown = Tessam::replaceAll(telnet.output(), "\r", "");
  EXPECT_NE(std::string::npos, shown.find(Tessam::replaceAll(kGreeting, "\r", ""))) << shown;
  EXPECT_NE(std::string::npos, shown.find("DC >APPLICATION\n\nDC >")) << shown;
}

}  // namespace
