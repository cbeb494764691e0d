#ifndef SOURCE_REMOTE_TELNETCLIENTCONNECTION_H
#define SOURCE_REMOTE_TELNETCLIENTCONNECTION_H

// The client side of the telnet line protocol, for programs that drive a running
// system: connect() reads the greeting, sendCommand() sends one line and answers its
// reply. Nothing in the system itself uses it.
//
// Threads: as the TcpClient it is (the owner's thread; shutdown() from any thread).

#include <cstdint>
#include <string>

#include "platform/TcpClient.h"

namespace Application {

class TelnetClientConnection : public Pennock::TcpClient {
 public:
  // The most a reply is read for: beyond it the text read so far is the answer.
  static constexpr std::size_t kMaxReply = 65535;

  // The server by host name (or dotted text) and port in host byte order; or by address.
  TelnetClientConnection(const std::string& host, std::uint16_t hostPort);
  explicit TelnetClientConnection(const Pennock::Address& address);

  // Opens the connection and reads the greeting up to its prompt (dropped). Failures
  // throw std::system_error (TcpClient::open); a server that closes the connection
  // before the prompt, std::runtime_error.
  TelnetClientConnection& connect();
  // Sends the command and a line feed, and answers the reply up to the prompt with one
  // carriage return and line feed after it ("APPLICATION\r\n" for NAME), or all that was
  // read when kMaxReply bytes came without a prompt. Failures throw as connect() does.
  std::string sendCommand(const std::string& command);

 private:
  // Reads until the text holds the prompt or kMaxReply bytes are read. Answers the
  // prompt's position, or std::string::npos.
  std::size_t readUntilPrompt(std::string& text);
};

}  // namespace Application

#endif  // SOURCE_REMOTE_TELNETCLIENTCONNECTION_H
