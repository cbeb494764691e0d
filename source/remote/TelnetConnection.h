#ifndef SOURCE_REMOTE_TELNETCONNECTION_H
#define SOURCE_REMOTE_TELNETCONNECTION_H

// One client of the telnet daemon. It greets the client, then takes one command per
// line (bytes up to a line feed; a carriage return before it is dropped with the other
// blanks at the ends, and the NUL of a CR NUL) and answers each with the reply of the
// command language followed by "\r\n\r\nDC >". A line may begin with "_SESSION:<key> " (or "_session:"): it then
// runs at the level of that session of the security system, otherwise at the security
// system's default access level. "EXIT" and "BYE" (any case) end the connection without
// a reply. Commands go to the root of the component tree.
//
// Every line and every reply is logged with code 60; the password of a LOGIN, the key
// of its reply and the password of a URL ("ftp://user:password@host") are shown as
// "*****". A line longer than kMaxLineLength bytes closes the connection (logged). The
// lines are taken out of the bytes read by a TelnetLineAssembler.
//
// Threads: read() runs on the connection's reading worker; the commands it runs meet
// those of the console, the other connections and the tasks in the tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "remote/AbstractConnection.h"

namespace Application {

class TelnetConnection : public AbstractConnection {
 public:
  static constexpr const char* kName = "TELNET CONNECTION";
  // Longest line, in bytes before its line feed.
  static constexpr std::size_t kMaxLineLength = 65536;
  // What follows every reply, and ends the greeting.
  static constexpr const char* kReplyEnd = "\r\n\r\nDC >";

  TelnetConnection(const KeyLocation& location, DCObject* owner, const std::string& name,
                   std::unique_ptr<Pennock::TcpConnection> connection);
  // Stops serving first (AbstractConnection::stopServing).
  ~TelnetConnection() override;

  // Serves the client until it ends the session or the connection fails (an exception).
  TelnetConnection& read() override;
  std::string type() const override;  // "TelnetConnection"
  bool isType(const std::string& name) const override;

  // The line as the log shows it: the third word of a LOGIN command (its password) as
  // "*****", wherever the command stands in the line (after a session prefix or a path;
  // after a path step any word that begins with LOGIN, as the security system takes it),
  // and so the password of every URL in it. The LOGIN password itself is answered in
  // password, or empty.
  static std::string maskedLine(const std::string& line, std::string& password);
  // The command of a line as the connection runs it: without its session prefix
  // ("_SESSION:<key> " or "_session:<key> ": the first word's text after the nine
  // characters of the prefix, then one more character), stripped of blanks, tabs,
  // carriage returns and line feeds at both ends. key: the prefix's key, 0 when the line
  // has no prefix or the key is not a number.
  static std::string commandOf(const std::string& line, std::uint32_t& key);
  // The reply as the log shows it: the key of a LOGIN reply, the password when one is
  // given (as typed and upper-cased, as an error reply may repeat it) and the password of
  // every URL in it, as "*****".
  static std::string maskedReply(const std::string& reply, const std::string& password);

 private:
  // Answers one line; false when the client ended the session.
  bool processLine(std::string line);
  // The root of the tree above the daemon: the application.
  DCComponent& root();
};

}  // namespace Application

#endif  // SOURCE_REMOTE_TELNETCONNECTION_H
