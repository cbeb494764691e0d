#ifndef TESTS_SUPPORT_TELNETLINECLIENT_H
#define TESTS_SUPPORT_TELNETLINECLIENT_H

// A raw client of a telnet daemon on 127.0.0.1 that checks the bytes of every answer: a
// reply is whole when its end ("\r\n\r\nDC >") comes once and last. A client waits for
// each reply before it sends the next line, so nothing may follow it.
//
// It notes since when it has been waiting for the daemon (to connect, for a greeting or
// a reply), so that a guard on another thread can shut a stuck client down.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TcpClient.h"

namespace support {

class TelnetLineClient {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::string_view kGreetingEnd = "\r\nDC >";
  static constexpr std::string_view kReplyEnd = "\r\n\r\nDC >";

  explicit TelnetLineClient(std::uint16_t port);

  // Connects; failures throw.
  void open();
  // Opens and reads the greeting; false, with what came, when it did not come whole.
  bool connect(std::string& greeting);
  void send(std::string_view bytes);
  // Reads until the end has come; false when the connection ended first or bytes follow
  // the end. Failures of the connection throw.
  bool receive(std::string& text, std::string_view end);
  // Sends the line and a line feed, and answers the reply without its end; false, with
  // what came, when the reply did not come whole.
  bool ask(std::string_view line, std::string& reply);

  Pennock::TcpClient& tcp() { return tcp_; }
  // Since when (steady clock ticks) the client has been waiting for the daemon; 0 when
  // it is not waiting.
  Clock::rep waitingSince() const { return waitingSince_.load(); }

 private:
  struct Waiting {
    explicit Waiting(TelnetLineClient& client);
    ~Waiting();
    TelnetLineClient& client_;
  };

  Pennock::TcpClient tcp_;
  std::atomic<Clock::rep> waitingSince_{0};
};

}  // namespace support

#endif  // TESTS_SUPPORT_TELNETLINECLIENT_H
