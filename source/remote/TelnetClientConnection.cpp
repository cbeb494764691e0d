#include "remote/TelnetClientConnection.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace Application {

namespace {

constexpr std::string_view kPrompt = "\r\nDC >";
constexpr std::size_t kReadBlock = 4096;

}  // namespace

TelnetClientConnection::TelnetClientConnection(const std::string& host, std::uint16_t hostPort)
    : TcpClient(host, hostPort) {}

TelnetClientConnection::TelnetClientConnection(const Pennock::Address& address)
    : TcpClient(address) {}

TelnetClientConnection& TelnetClientConnection::connect() {
  open();
  std::string greeting;
  readUntilPrompt(greeting);
  return *this;
}

std::string TelnetClientConnection::sendCommand(const std::string& command) {
  write(command + "\n");
  std::string text;
  const std::size_t prompt = readUntilPrompt(text);
  if (prompt == std::string::npos) return text;
  // Without the prompt's own line end: the reply keeps one of the two in front of it.
  return text.substr(0, prompt);
}

std::size_t TelnetClientConnection::readUntilPrompt(std::string& text) {
  char block[kReadBlock];
  while (text.size() < kMaxReply) {
    const std::size_t wanted = std::min(sizeof block, kMaxReply - text.size());
    const std::size_t count = read(block, wanted);
    if (count == 0) {
      throw std::runtime_error("connection to " + host() + ":" + std::to_string(hostPort()) +
                               " closed before the prompt");
    }
    // The prompt may straddle two blocks.
    const std::size_t from = text.size() >= kPrompt.size() ? text.size() - kPrompt.size() + 1 : 0;
    text.append(block, count);
    const std::size_t prompt = text.find(kPrompt, from);
    if (prompt != std::string::npos) return prompt;
  }
  return std::string::npos;
}

}  // namespace Application
