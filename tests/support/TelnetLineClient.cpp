/*
 * Talks to a local daemon over TCP and reads its answers up to a fixed end. connect() opens and
 * takes the greeting; ask() sends a line, then calls receive(). A Waiting guard spans opening and
 * receiving, so its destructor resets the shared time stamp when they throw, too.
 */
#include "support/TelnetLineClient.h"

namespace support {

TelnetLineClient::TelnetLineClient(std::uint16_t port) : tcp_("127.0.0.1", port) {}

TelnetLineClient::Waiting::Waiting(TelnetLineClient& client) : client_(client) {
  client_.waitingSince_.store(Clock::now().time_since_epoch().count());
}

TelnetLineClient::Waiting::~Waiting() { client_.waitingSince_.store(0); }

void TelnetLineClient::open() {
  const Waiting waiting(*this);
  tcp_.open();
}

bool TelnetLineClient::connect(std::string& greeting) {
  open();
  return receive(greeting, kGreetingEnd);
}

void TelnetLineClient::send(std::string_view bytes) { tcp_.write(bytes); }

bool TelnetLineClient::receive(std::string& text, std::string_view end) {
  const Waiting waiting(*this);
  text.clear();
  char block[4096];
  for (;;) {
    const std::size_t count = tcp_.read(block, sizeof block);
    if (count == 0) return false;
    text.append(block, count);
    const std::size_t at = text.find(end);
    // An end of 6 bytes found at 10 needs a text of exactly 16; a 17th byte gives false.
    if (at != std::string::npos) return at + end.size() == text.size();
  }
}

bool TelnetLineClient::ask(std::string_view line, std::string& reply) {
  send(std::string(line) + "\n");
  if (!receive(reply, kReplyEnd)) return false;
  reply.resize(reply.size() - kReplyEnd.size());
  return true;
}

}  // namespace support
