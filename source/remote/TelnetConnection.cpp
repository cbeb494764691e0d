#include "remote/TelnetConnection.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/Strings.h"
#include "platform/TcpConnection.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetLineAssembler.h"

namespace Application {

namespace {

constexpr const char* kGreeting =
    "Welcome to server application\r\n You are connected to  %s\r\n Your current access "
    "level is %d\r\nDC >";
constexpr const char* kInvalidSessionReply = "ERROR: Invalid session id";
constexpr const char* kUnknownExceptionReply = "Unknown exception";
constexpr const char* kMask = "*****";
constexpr std::size_t kReadBlock = 4096;
// "_SESSION:" and the blank after the key.
constexpr std::size_t kSessionPrefixLength = 9;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether "LOGIN" (any case) followed by a blank or a tab stands at the position.
bool isLoginAt(const std::string& line, std::size_t at) {
  static constexpr std::string_view kLogin = "LOGIN";
  if (line.size() < at + kLogin.size() + 1) return false;
  return Tessam::toUpper(std::string_view(line).substr(at, kLogin.size())) == kLogin &&
         isBlank(line[at + kLogin.size()]);
}

// Whether a word beginning with "LOGIN" (any case) stands at the position.
bool beginsWithLogin(const std::string& line, std::size_t at) {
  static constexpr std::string_view kLogin = "LOGIN";
  return Tessam::toUpper(std::string_view(line).substr(at, kLogin.size())) == kLogin;
}

// Replaces every occurrence of the text (not empty) by the mask.
void maskAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  text = Tessam::replaceAll(text, secret, kMask);
}

}  // namespace

TelnetConnection::TelnetConnection(const KeyLocation& location, DCObject* owner,
                                   const std::string& name,
                                   std::unique_ptr<Pennock::TcpConnection> connection)
    : AbstractConnection(location, owner, name, std::move(connection)) {}

TelnetConnection::~TelnetConnection() {
  try {
    stopServing();
  } catch (...) {
    // A destructor reports nothing.
  }
}

std::string TelnetConnection::type() const { return "TelnetConnection"; }

bool TelnetConnection::isType(const std::string& name) const {
  return name == "TelnetConnection" || AbstractConnection::isType(name);
}

DCComponent& TelnetConnection::root() {
  DCComponent* root = this;
  while (auto* up = dynamic_cast<DCComponent*>(root->owner())) root = up;
  return *root;
}

std::string TelnetConnection::maskedLine(const std::string& line, std::string& password) {
  password.clear();
  // The session prefix never holds the command: the search starts after it, where
  // commandOf() takes the command from (a key text such as "LOGIN" must not count).
  std::size_t begin = 0;
  if (Tessam::startsWith(line, "_session:") || Tessam::startsWith(line, "_SESSION:")) {
    begin = std::min(Tessam::word(line, 1).size() + 1, line.size());
  }
  // LOGIN may stand at the start of the command or end a path: every start of a word or
  // of a path step is a candidate, the first one counts. At a path step the security
  // system takes any word that begins with LOGIN for the command (it matches the
  // beginning of what it receives, "LOGINX user password remark" too).
  for (std::size_t at = begin; at < line.size(); ++at) {
    const bool pathStep = at != 0 && line[at - 1] == ':';
    if (at != begin && !isBlank(line[at - 1]) && !pathStep) continue;
    if (!(pathStep ? beginsWithLogin(line, at) : isLoginAt(line, at))) continue;
    // Skip the command word and the user name; the password is the word after them.
    std::size_t position = at;
    for (int word = 0; word < 2; ++word) {
      while (position < line.size() && !isBlank(line[position])) ++position;
      while (position < line.size() && isBlank(line[position])) ++position;
    }
    std::size_t end = position;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end == position) break;
    password = line.substr(position, end - position);
    return Tessam::hideUrlPasswords(line.substr(0, position) + kMask + line.substr(end));
  }
  // A URL given to a parameter ("MODIFY SOURCE DIRECTORY=ftp://user:password@host/")
  // carries its password in the line too.
  return Tessam::hideUrlPasswords(line);
}

std::string TelnetConnection::maskedReply(const std::string& reply, const std::string& password) {
  std::string shown = reply;
  if (Tessam::startsWith(shown, "key:")) {
    std::size_t end = 4;
    while (end < shown.size() && shown[end] >= '0' && shown[end] <= '9') ++end;
    shown.replace(4, end - 4, kMask);
  }
  maskAll(shown, password);
  maskAll(shown, Tessam::toUpper(password));
  // An error reply may repeat a URL of the line, upper-cased.
  return Tessam::hideUrlPasswords(shown);
}

TelnetConnection& TelnetConnection::read() {
  Pennock::TcpConnection& tcp = *connection();
  std::uint32_t defaultLevel = 0;
  {
    const ComponentRef found = root().findComponent(SecuritySystem::kName);
    if (const auto* security = dynamic_cast<const SecuritySystem*>(found.get())) {
      defaultLevel = security->defaultAccessLevel();
    }
  }
  tcp.write(Tessam::format(kGreeting, root().name().c_str(), static_cast<int>(defaultLevel)));

  // Read in blocks; each byte is then taken as it comes: a line feed ends the line.
  char block[kReadBlock];
  TelnetLineAssembler lines(kMaxLineLength);
  for (;;) {
    const std::size_t count = tcp.read(block, sizeof block);
    if (count == 0) {
      // Shut down by whoever stops the connection: no fault of the client's.
      if (isStopRequested() || tcp.isShutDown()) return *this;
      throw std::runtime_error("connection closed by " + peer());
    }
    for (std::size_t i = 0; i < count; ++i) {
      switch (lines.add(block[i])) {
        case TelnetLineAssembler::Step::Partial:
          break;
        case TelnetLineAssembler::Step::TooLong:
          logSysError(kFailureLevel, "Line longer than %zu bytes from %s, connection closed",
                      kMaxLineLength, peer().c_str());
          broken();
          return *this;
        case TelnetLineAssembler::Step::Complete:
          if (!processLine(lines.takeLine())) return *this;
          break;
      }
    }
  }
}

std::string TelnetConnection::commandOf(const std::string& line, std::uint32_t& key) {
  key = 0;
  std::string command = line;
  if (Tessam::startsWith(line, "_session:") || Tessam::startsWith(line, "_SESSION:")) {
    const std::string keyText = Tessam::word(line, 1).substr(kSessionPrefixLength);
    key = SecuritySystem::parseKey(keyText);  // 0: not a number, no session
    const std::size_t prefix = keyText.size() + kSessionPrefixLength + 1;
    command = line.size() > prefix ? line.substr(prefix) : std::string();
  }
  return Tessam::strip(command);
}

bool TelnetConnection::processLine(std::string line) {
  std::string password;
  logError(kTelnetLevel, maskedLine(Tessam::stripTrailing(line, "\r"), password));

  std::uint32_t key = 0;
  std::string userName = "UNKNOWN";
  std::string reply;
  line = commandOf(line, key);
  const std::string command = Tessam::toUpper(line);
  if (command == "BYE" || command == "EXIT") {
    broken();
    return false;
  }

  std::uint32_t level = 0;
  {
    // Pinned for the lookups only; the command itself finds its own way through the tree.
    const ComponentRef found = root().findComponent(SecuritySystem::kName);
    auto* security = dynamic_cast<SecuritySystem*>(found.get());
    const auto sessionLevel = [&](bool renew) {
      const std::uint32_t level =
          security != nullptr ? security->accessLevel(key, renew) : SecuritySystem::kInvalidLevel;
      logSysError(kTelnetLevel, "access level %d", static_cast<int>(level));
      return level;
    };
    if (command == "PING") {
      // A PING leaves the session's idle time alone.
      reply = key == 0 || sessionLevel(false) != SecuritySystem::kInvalidLevel
                  ? "OK"
                  : kInvalidSessionReply;
    } else if (key == 0) {
      level = security != nullptr ? security->defaultAccessLevel() : 0;
    } else {
      level = sessionLevel(true);
      if (level == SecuritySystem::kInvalidLevel) {
        reply = kInvalidSessionReply;
      } else {
        userName = security->userName(key);
      }
    }
  }
  if (reply.empty()) {
    logSysError(kTelnetLevel, "access level %d", static_cast<int>(level));
    // A LOGIN reaching the security system is counted against this peer.
    const SecuritySystem::PeerScope peerScope(peer());
    try {
      reply = root().processInput(line, level, userName);
    } catch (const std::exception& error) {
      reply = error.what();
    } catch (...) {
      reply = kUnknownExceptionReply;
    }
  }
  // The reply and its prompt in one write: the client reads them as one.
  connection()->write(reply + kReplyEnd);
  logError(kTelnetLevel, maskedReply(reply, password));
  return true;
}

}  // namespace Application
