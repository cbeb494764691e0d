#ifndef SOURCE_REMOTE_TELNETADMINSESSION_H
#define SOURCE_REMOTE_TELNETADMINSESSION_H

// One administration session with a running system over its telnet port, for programs
// that script it: connect() opens the connection and reads the greeting, login() opens a
// security-system session whose key then stands in front of every line ("_SESSION:<key>
// "), send() sends one command and answers its whole reply, close() logs out and ends
// the connection. Built on TelnetClientConnection; unlike a bare one, no wait outlasts
// its timeout (connecting with the greeting: the connect timeout; a line and its reply:
// the reply timeout), and a reply longer than TelnetClientConnection::kMaxReply is read
// whole, so the next reply is never mixed with its tail.
//
// A timeout shuts the connection down (the session's watch thread does it): the
// operation under way throws std::runtime_error saying what did not come in time, and
// the connection is of no further use. Other failures of the connection throw as
// TelnetClientConnection does (std::system_error, std::runtime_error).
//
// Threads: one thread at a time uses a session. The watch thread only shuts the
// connection down, which TcpConnection allows from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "remote/TelnetClientConnection.h"

namespace Application {

class TelnetAdminSession {
 public:
  // A LOGIN that the system answered without a session, or that could not be put into
  // one line; what() says why (the system's reply, never the password).
  class LoginRefused : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The most a reply is read for; a longer one throws std::runtime_error (the connection
  // then still holds its rest: close the session).
  static constexpr std::size_t kMaxWholeReply = 16 * 1024 * 1024;

  // The system by host name (or dotted text) and port in host byte order. Nothing is
  // sent before connect(). A timeout that is not positive is a std::invalid_argument.
  TelnetAdminSession(const std::string& host, std::uint16_t hostPort,
                     std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds replyTimeout);
  // Stops the watch thread and closes the socket without logging out (see close()).
  ~TelnetAdminSession();
  TelnetAdminSession(const TelnetAdminSession&) = delete;
  TelnetAdminSession& operator=(const TelnetAdminSession&) = delete;

  // Connects and reads the greeting, within the connect timeout. Failures throw:
  //   "cannot connect to 127.0.0.1:2323: Connection refused"
  //   "cannot connect to 127.0.0.1:2323: no greeting within 10 s"
  TelnetAdminSession& connect();

  // Logs in with SECURITY SYSTEM:LOGIN and keeps the session's key for every later line.
  // Answers the session's level. A user name, password or remark that is empty or holds
  // a blank, a tab or a line break (LOGIN takes exactly three words) is refused before
  // anything is sent; so is a reply without a key ("INVALID USER NAME OR PASSWORD"):
  // both throw LoginRefused. A timeout or a broken connection throws as send() does.
  std::uint32_t login(const std::string& user, const std::string& password,
                      const std::string& remark);
  // The key of the session opened by login(); 0 without one.
  std::uint32_t sessionKey() const { return key_; }

  // Sends the command (with the session prefix after a login) and answers its reply up
  // to the prompt, with the line ends as they came and one carriage return and line
  // feed after it, as TelnetClientConnection::sendCommand does ("APPLICATION\r\n").
  // EXIT, BYE and a line holding a line feed (which the system would take as two lines,
  // two replies) are a std::invalid_argument: the connection ends with close(). Failures:
  //   "no reply from 127.0.0.1:2323 within 30 s"
  //   "connection to 127.0.0.1:2323 closed before the prompt"
  std::string send(const std::string& command);

  // Ends the session: after a login, SECURITY SYSTEM:LOGOUT of its key (a session whose
  // level is below the operator's cannot end itself and lapses after the system's
  // "SESSION TIMEOUT"), then EXIT, and the socket is closed. Each step is given the reply
  // timeout; failures are ignored, since nothing is left to do about them.
  void close() noexcept;

  // Host and port as given, "127.0.0.1:2323".
  std::string target() const;

 private:
  using Clock = std::chrono::steady_clock;

  // Runs the operation with the watch thread armed for the timeout. When the deadline
  // passed (also when the operation completed just then) throws std::runtime_error with
  // the text that expired() gives; otherwise answers the operation's result or lets
  // its exception through.
  template <typename Operation>
  std::string within(std::chrono::milliseconds timeout, bool connecting, Operation operation);
  // The command, its reply read whole.
  std::string exchange(const std::string& line);
  // The text of a timeout of the operation under way.
  std::string expired(std::chrono::milliseconds timeout, bool connecting) const;

  void arm(std::chrono::milliseconds timeout);
  // Answers whether the deadline passed since arm().
  bool disarm();
  void watch();

  TelnetClientConnection connection_;
  const std::chrono::milliseconds connectTimeout_;
  const std::chrono::milliseconds replyTimeout_;
  std::uint32_t key_ = 0;
  std::string prefix_;  // "_SESSION:<key> " after a login, otherwise empty

  // Guards deadline_, expired_ and stopping_ between the session's thread and the watch
  // thread. The watch thread shuts the connection down under it (then the socket's own
  // lock, which is held only briefly and never around a wait for this one).
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> deadline_;  // none: nothing is being waited for
  bool expired_ = false;
  bool stopping_ = false;
  std::thread watcher_;  // last: starts once the members above exist
};

}  // namespace Application

#endif  // SOURCE_REMOTE_TELNETADMINSESSION_H
