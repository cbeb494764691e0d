#include "remote/TelnetAdminSession.h"

#include <exception>
#include <string_view>

#include "platform/Strings.h"
#include "remote/SecuritySystem.h"

namespace Application {

namespace {

constexpr std::string_view kPrompt = "\r\nDC >";
constexpr std::string_view kKeyWord = "key:";
constexpr std::string_view kLevelWord = " level:";
constexpr std::size_t kReadBlock = 4096;

// "10 s", "0.25 s".
std::string inSeconds(std::chrono::milliseconds duration) {
  const long long milliseconds = duration.count();
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  std::string text = Tessam::format("%lld.%03lld", milliseconds / 1000, milliseconds % 1000);
  while (text.back() == '0') text.pop_back();
  return text + " s";
}

// Checked before the watch thread starts (it is the last member).
std::chrono::milliseconds positive(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) {
    throw std::invalid_argument("the timeouts of a telnet session must be positive");
  }
  return timeout;
}

// Whether the text is one word the LOGIN line can carry.
bool isOneWord(const std::string& text) {
  return !text.empty() && text.find_first_of(Tessam::kBlanks) == std::string::npos;
}

}  // namespace

TelnetAdminSession::TelnetAdminSession(const std::string& host, std::uint16_t hostPort,
                                       std::chrono::milliseconds connectTimeout,
                                       std::chrono::milliseconds replyTimeout)
    : connection_(host, hostPort),
      connectTimeout_(positive(connectTimeout)),
      replyTimeout_(positive(replyTimeout)),
      watcher_([this] { watch(); }) {}

TelnetAdminSession::~TelnetAdminSession() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

TelnetAdminSession& TelnetAdminSession::connect() {
  within(connectTimeout_, true, [this] {
    connection_.connect();
    return std::string();
  });
  return *this;
}

std::uint32_t TelnetAdminSession::login(const std::string& user, const std::string& password,
                                        const std::string& remark) {
  if (!isOneWord(user) || !isOneWord(password) || !isOneWord(remark)) {
    throw LoginRefused("cannot log in to " + target() +
                       ": the user name, the password and the remark must each be one word "
                       "without blanks");
  }
  // Without a session prefix: a new login stands on its own, whatever came before.
  const std::string reply = within(replyTimeout_, false, [&] {
    return exchange(std::string(SecuritySystem::kName) + ":LOGIN " + user + " " + password + " " +
                    remark);
  });
  const std::size_t level = reply.find(kLevelWord);
  const std::uint32_t key =
      Tessam::startsWith(reply, kKeyWord) && level != std::string::npos
          ? SecuritySystem::parseKey(reply.substr(kKeyWord.size(), level - kKeyWord.size()))
          : 0;
  if (key == 0) {
    throw LoginRefused("login of " + user + " refused by " + target() + ": " +
                       Tessam::strip(reply));
  }
  key_ = key;
  prefix_ = "_SESSION:" + std::to_string(key) + " ";
  return static_cast<std::uint32_t>(Tessam::toUnsigned(reply.substr(level + kLevelWord.size())));
}

std::string TelnetAdminSession::send(const std::string& command) {
  if (command.find('\n') != std::string::npos) {
    throw std::invalid_argument("a command cannot hold a line feed");
  }
  const std::string word = Tessam::toUpper(Tessam::strip(command));
  if (word == "EXIT" || word == "BYE") {
    throw std::invalid_argument(word + " gets no reply: the session ends with close()");
  }
  return within(replyTimeout_, false, [&] { return exchange(prefix_ + command); });
}

void TelnetAdminSession::close() noexcept {
  try {
    if (connection_.isOpen() && !connection_.isShutDown()) {
      if (key_ != 0) {
        within(replyTimeout_, false, [this] {
          return exchange(prefix_ + SecuritySystem::kName + ":LOGOUT " + std::to_string(key_));
        });
      }
      // No reply comes: the system closes its end.
      within(replyTimeout_, false, [this] {
        connection_.write(std::string_view("EXIT\n"));
        return std::string();
      });
    }
  } catch (...) {
    // Best effort: a session left open lapses by itself.
  }
  key_ = 0;
  prefix_.clear();
  connection_.close();
}

std::string TelnetAdminSession::target() const {
  return connection_.host() + ":" + std::to_string(connection_.hostPort());
}

template <typename Operation>
std::string TelnetAdminSession::within(std::chrono::milliseconds timeout, bool connecting,
                                       Operation operation) {
  arm(timeout);
  std::string result;
  std::exception_ptr failure;
  try {
    result = operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // The deadline wins even over a result that came as it passed: the connection has
  // been shut down by then.
  if (disarm()) throw std::runtime_error(expired(timeout, connecting));
  if (failure) std::rethrow_exception(failure);
  return result;
}

std::string TelnetAdminSession::exchange(const std::string& line) {
  std::string reply = connection_.sendCommand(line);
  // Shorter than the limit: the prompt was found (it fits only below it).
  if (reply.size() < TelnetClientConnection::kMaxReply) return reply;
  // The client stopped reading at its limit; the rest of the reply and the prompt are
  // still on their way, and would otherwise be taken for the next reply.
  char block[kReadBlock];
  for (;;) {
    // The prompt may straddle what was read before and what comes now.
    const std::size_t from = reply.size() - (kPrompt.size() - 1);
    const std::size_t count = connection_.read(block, sizeof block);
    if (count == 0) {
      throw std::runtime_error("connection to " + target() + " closed before the prompt");
    }
    reply.append(block, count);
    const std::size_t prompt = reply.find(kPrompt, from);
    if (prompt != std::string::npos) {
      // As sendCommand answers: the reply keeps the first of the two line ends.
      reply.resize(prompt);
      return reply;
    }
    if (reply.size() > kMaxWholeReply) {
      throw std::runtime_error("reply from " + target() + " longer than " +
                               std::to_string(kMaxWholeReply) + " bytes");
    }
  }
}

std::string TelnetAdminSession::expired(std::chrono::milliseconds timeout, bool connecting) const {
  if (!connecting) return "no reply from " + target() + " within " + inSeconds(timeout);
  // A connect that the deadline cut short has closed the client again; an open one was
  // waiting for its greeting.
  return "cannot connect to " + target() + ": " +
         (connection_.isOpen() ? "no greeting" : "no connection") + " within " + inSeconds(timeout);
}

void TelnetAdminSession::arm(std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    deadline_ = Clock::now() + timeout;
    expired_ = false;
  }
  changed_.notify_all();
}

bool TelnetAdminSession::disarm() {
  std::lock_guard<std::mutex> guard(lock_);
  deadline_.reset();
  return expired_;
}

void TelnetAdminSession::watch() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point deadline = *deadline_;
    changed_.wait_until(lock, deadline);
    // Decided under the lock: disarm() either comes first (no deadline any more) or
    // learns that it passed, and then the connection is shut down already, so the
    // shutdown never lands on a later operation.
    if (stopping_ || !deadline_ || *deadline_ != deadline || Clock::now() < deadline) continue;
    deadline_.reset();
    expired_ = true;
    // Wakes the blocked connect, read or write of the session's thread.
    connection_.shutdown();
  }
}

}  // namespace Application
