/*
 * Plays the server side of FTP conversations over local sockets, following the protocol except
 * where a queued step makes it misbehave. The constructor opens the listener and starts one
 * accepting thread, which hands each accepted socket to a serve() thread with a Connection of its
 * own. There a line is read, recorded and matched against the script; a matching step either
 * settles the command at once or is kept for the transfer branches, which look at its kind. Files,
 * script and command log are shared by all connections under lock_, and the serving loops watch
 * stopping_ so that the destructor can join the threads.
 */
#include "support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTick{50};                  // how often loops look at stopping_
constexpr milliseconds kDataAcceptTimeout{10000};  // the client connects to a passive port
constexpr std::chrono::seconds kStreamLimit{60};
// One chunk goes out per pass with a pause of at least 5 ms, so a stream sends at most about 200
// chunks or 3.3 MB a second and stays below 200 MB within kStreamLimit.
constexpr std::size_t kStreamChunk = 16 * 1024;

// A listening socket on 127.0.0.1 and a port the system chooses; answers the port.
int listenLocal(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so tests running side by side do not collide;
  // getsockname() below overwrites the address with the port really bound.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close() may change errno and the exception would then report the wrong
    // cause.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits for the descriptor to be ready for the events, at most `wait`.
bool ready(int fd, short events, milliseconds wait) {
  // A hang-up or socket error also makes poll() answer more than 0, so "ready" can mean that the
  // next send or receive will fail; callers learn that from the call itself. After an interruption
  // the wait starts again in full.
  pollfd entry{fd, events, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(wait.count()));
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

// Repeats until all bytes are handed over, because send() may take only a part. False means that
// the connection failed, possibly after some bytes went out; empty data succeeds without a call.
bool sendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // by default end the whole test process instead of returning an error.
    const ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Marks the descriptor as closed, so a second call does nothing. Otherwise a later close could hit
// an unrelated socket that was given the same number by another thread.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes with a reset instead of an orderly end: the peer's next send or receive fails.
void resetFd(int& fd) {
  if (fd < 0) return;
  // Lingering switched on with a time of zero makes close() discard unsent data and send a reset.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  closeFd(fd);
}

// UTC as year to second without separators, the form that MDTM and the modify fact share: 0 gives
// "19700101000000".
std::string ftpTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return text;
}

// "Jan  5  2019": the year form, so that clients must ask MDTM for the time.
std::string listTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%b %e  %Y", &parts);
  return text;
}

}  // namespace

// One control connection: its socket, what has been read of it, its passive listener.
class ScriptedFtpServer::Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // Closes both sockets on every way out of serve(), which is why its plain returns are enough to
  // drop the control connection.
  ~Connection() {
    closeFd(fd_);
    closeFd(passive_);
  }

  bool reply(const std::string& text) { return sendAll(fd_, text + "\r\n"); }

  // A line without CR LF; nullopt when none came within `wait`. `closed` tells whether
  // the client has gone.
  std::optional<std::string> readLine(milliseconds wait, bool& closed) {
    closed = false;
    for (;;) {
      // Looks in the buffer before the socket: one receive may bring several commands, and those
      // behind the first must be answered without waiting for more data. An unfinished line stays
      // in the buffer when the wait ends and is completed by a later call.
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!ready(fd_, POLLIN, wait)) return std::nullopt;
      char data[4096];
      const ssize_t got = ::recv(fd_, data, sizeof data, 0);
      // Zero is the client's orderly end and a negative result a failed connection; both count as
      // closed, and only an interrupted call is tried again.
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        closed = true;
        return std::nullopt;
      }
      buffer_.append(data, static_cast<std::size_t>(got));
    }
  }

  std::uint16_t openPassive() {
    // A new EPSV or PASV replaces a listener whose data connection was never accepted, so at most
    // one is open per control connection.
    closeFd(passive_);
    std::uint16_t port = 0;
    passive_ = listenLocal(port);
    return port;
  }

  // The data connection the client opened to the passive port; -1 when none came.
  int acceptData() {
    // Without a preceding EPSV or PASV this answers at once instead of waiting out the timeout.
    if (passive_ < 0 || !ready(passive_, POLLIN, kDataAcceptTimeout)) return -1;
    const int data = ::accept4(passive_, nullptr, nullptr, SOCK_CLOEXEC);
    // One passive port serves one transfer; the client has to ask for a new one before the next.
    closeFd(passive_);
    return data;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  int passive_ = -1;
  std::string buffer_;
};

// The listener is open and port_ set before the thread starts, so a client may connect as soon as
// the constructor returns. When listening fails, the exception leaves before there is a thread to
// join.
ScriptedFtpServer::ScriptedFtpServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  listener_ = listenLocal(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
  // The order matters: the accepting thread must have ended before connections_ is taken over, or
  // it could add a thread that nobody joins, and before the listener it polls is closed.
  stopping_ = true;
  acceptor_.join();
  // No new connection threads come now; each ends within a tick.
  std::vector<std::thread> connections;
  {
    // Only the swap happens under the lock. The connection threads take lock_ themselves, so
    // joining them while holding it could block for good.
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  closeFd(listener_);
}

ScriptedFtpServer& ScriptedFtpServer::setMachineListing(bool offered) {
  std::lock_guard<std::mutex> guard(lock_);
  machineListing_ = offered;
  return *this;
}

// Replaces an entry of the same name. Clients already connected see the change with their next
// command, since the entries are looked up anew each time.
ScriptedFtpServer& ScriptedFtpServer::addFile(const std::string& name, const std::string& contents,
                                              std::int64_t modified) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_[name] = Entry{contents, modified, false};
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::addDirectory(const std::string& name, std::int64_t modified) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_[name] = Entry{"", modified, true};
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::setIdleTimeout(milliseconds idle, bool linger) {
  std::lock_guard<std::mutex> guard(lock_);
  idle_ = idle;
  linger_ = linger;
  return *this;
}

// Steps match against the command's verb in upper case, so the verb must be given that way: "retr"
// would never be used up and would stay in stepsLeft().
ScriptedFtpServer& ScriptedFtpServer::replyOnce(const std::string& verb, const std::string& reply) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kReply, verb, reply});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::stallOnce(const std::string& verb) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kStall, verb, ""});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::dropDataOnce(std::size_t bytes, const std::string& reply) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kDrop, "RETR", reply, bytes});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::streamOnce() {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kStream, "RETR", ""});
  return *this;
}

// The empty verb marks the step for the greeting; serve() asks for it once, right after sending
// the 220 line.
ScriptedFtpServer& ScriptedFtpServer::closeAfterGreetingOnce() {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kClose, "", ""});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::closeOnce(const std::string& verb) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kClose, verb, ""});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::closeAfterDataOnce(const std::string& verb) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kCloseAfterData, verb, ""});
  return *this;
}

ScriptedFtpServer& ScriptedFtpServer::dropUploadOnce(std::size_t bytes, const std::string& reply) {
  std::lock_guard<std::mutex> guard(lock_);
  steps_.push_back(Step{Step::Kind::kDropUpload, "STOR", reply, bytes});
  return *this;
}

// A step leaves the queue when its command arrives, before the fault has played out; zero
// therefore does not mean that the last transfer is over.
std::size_t ScriptedFtpServer::stepsLeft() const {
  std::lock_guard<std::mutex> guard(lock_);
  return steps_.size();
}

std::vector<std::string> ScriptedFtpServer::commands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_;
}

// An empty answer may also stand for an empty file or a directory; exists() tells these from a
// missing name.
std::string ScriptedFtpServer::contents(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = entries_.find(name);
  return found == entries_.end() ? "" : found->second.contents;
}

bool ScriptedFtpServer::exists(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.count(name) != 0;
}

// Searching and removing under one lock lets two connections never get the same step. Steps for
// other verbs are passed over, so with STOR queued before RETR, a RETR takes the second and leaves
// the first.
bool ScriptedFtpServer::takeStep(const std::string& verb, Step& step) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = steps_.begin(); it != steps_.end(); ++it) {
    if (it->verb == verb) {
      step = *it;
      steps_.erase(it);
      return true;
    }
  }
  return false;
}

// Takes lock_ itself, and the mutex is not recursive, so callers must not hold it. Entries come in
// name order, as the map keeps them.
std::string ScriptedFtpServer::listing(bool machine) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string text;
  for (const auto& [name, entry] : entries_) {
    if (machine) {
      // The space after the last semicolon separates the facts from the name: a file a.txt of 5
      // bytes from time 0 gives "type=file;size=5;modify=19700101000000; a.txt".
      text += std::string("type=") + (entry.directory ? "dir" : "file") +
              ";size=" + std::to_string(entry.contents.size()) +
              ";modify=" + ftpTime(entry.modified) + "; " + name + "\r\n";
    } else {
      char size[32];
      std::snprintf(size, sizeof size, "%10zu", entry.contents.size());
      text += std::string(entry.directory ? "drwxr-xr-x" : "-rw-r--r--") + "    1 ftp      ftp      " +
              size + " " + listTime(entry.modified) + " " + name + "\r\n";
    }
  }
  return text;
}

void ScriptedFtpServer::acceptLoop() {
  while (!stopping_) {
    // The short wait keeps accept4() from blocking while nobody connects, so stopping_ is seen
    // again after each tick.
    if (!ready(listener_, POLLIN, kTick)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    // The descriptor is captured by value and belongs to serve() from here on. Thread objects of
    // finished connections stay in the vector until the destructor joins them.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedFtpServer::serve(int fd) {
  Connection connection(fd);
  connection.reply("220 Scripted FTP server ready.");
  Step greeting;
  if (takeStep("", greeting)) return;  // closed after the greeting
  bool loggedIn = false;
  std::string user;
  std::string renameFrom;
  Clock::time_point lastCommand = Clock::now();
  while (!stopping_) {
    bool closed = false;
    const std::optional<std::string> line = connection.readLine(kTick, closed);
    if (closed) return;
    if (!line) {
      // The settings are read again after each quiet tick, so setIdleTimeout() also affects open
      // connections. They are copied so that the lock is free while the reply is sent.
      milliseconds idle;
      bool linger;
      {
        std::lock_guard<std::mutex> guard(lock_);
        idle = idle_;
        linger = linger_;
      }
      // Checked only when a tick passes without a full line, so the closure comes up to about a
      // tick late: with 120 ms of idle time it falls at the check near 150 ms.
      if (idle.count() > 0 && Clock::now() - lastCommand >= idle) {
        connection.reply("421 Timeout.");
        ++idleClosures_;
        while (linger && !stopping_ && !closed) (void)connection.readLine(kTick, closed);
        return;
      }
      continue;
    }
    // Only the first blank splits the line, so names may contain blanks: "RETR a b.txt" has the
    // argument "a b.txt". Without a blank the whole line is the verb.
    const std::size_t blank = line->find(' ');
    std::string verb = line->substr(0, blank);
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string argument = blank == std::string::npos ? "" : line->substr(blank + 1);
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Recorded before the script is consulted, so commands() also shows commands that were
      // stalled or cut off. The line is kept as received, while the PASS test uses the upper-case
      // verb and so hides "pass" too.
      commands_.push_back(verb == "PASS" ? "PASS ***" : *line);
    }

    Step step;
    // Comes before the login check, so a fault can hit any command, USER and PASS included. A
    // scripted reply skips the normal handling: after a scripted "230" for PASS the session is
    // still not logged in.
    const bool scripted = takeStep(verb, step);
    if (scripted && step.kind == Step::Kind::kReply) {
      connection.reply(step.reply);
      lastCommand = Clock::now();
      continue;
    }
    if (scripted && step.kind == Step::Kind::kClose) return;  // no reply: the connection goes
    if (scripted && step.kind == Step::Kind::kStall) {
      // Silence until the client gives up and closes.
      while (!stopping_) {
        (void)connection.readLine(kTick, closed);
        if (closed) return;
      }
      return;
    }

    if (verb == "USER") {
      user = argument;
      connection.reply("331 Password required.");
    } else if (verb == "PASS") {
      // A wrong PASS also ends a login that existed before; USER alone leaves it as it is.
      loggedIn = user == user_ && argument == password_;
      if (loggedIn) ++logins_;
      connection.reply(loggedIn ? "230 Logged in." : "530 Login incorrect.");
    } else if (verb == "QUIT") {
      connection.reply("221 Goodbye.");
      return;
    } else if (!loggedIn) {
      connection.reply("530 Please log in first.");
    } else if (verb == "PWD") {
      connection.reply("257 \"/\" is the current directory.");
    } else if (verb == "FEAT") {
      bool machine;
      {
        std::lock_guard<std::mutex> guard(lock_);
        machine = machineListing_;
      }
      connection.reply("211-Features:");
      if (machine) connection.reply(" MLST type*;size*;modify*;");
      connection.reply(" MDTM");
      connection.reply(" SIZE");
      connection.reply(" EPSV");
      connection.reply("211 End.");
    } else if (verb == "CWD") {
      connection.reply("250 Directory changed.");
    } else if (verb == "TYPE") {
      connection.reply("200 Type set.");
    } else if (verb == "EPSV") {
      const std::uint16_t port = connection.openPassive();
      // Only the port is given, as the client reuses the address of the control connection.
      connection.reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|).");
    } else if (verb == "PASV") {
      const std::uint16_t port = connection.openPassive();
      // PASV splits the port into two bytes: 50000 becomes 195,80, since 195 * 256 + 80 = 50000.
      connection.reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ").");
    } else if (verb == "SIZE" || verb == "MDTM") {
      // A copy of the entry, so the reply can be sent without the lock and another connection may
      // change the file meanwhile. Directories count as missing here.
      std::optional<Entry> entry;
      {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = entries_.find(argument);
        if (found != entries_.end() && !found->second.directory) entry = found->second;
      }
      if (!entry) {
        connection.reply("550 " + argument + ": not a plain file.");
      } else if (verb == "SIZE") {
        connection.reply("213 " + std::to_string(entry->contents.size()));
      } else {
        connection.reply("213 " + ftpTime(entry->modified));
      }
    } else if (verb == "RETR" || verb == "LIST" || verb == "MLSD" || verb == "NLST") {
      std::string data;
      bool found = true;
      if (verb == "RETR") {
        // The lock ends with this branch, before listing() would take it in the other one and
        // before the wait for the data connection. The copied contents keep the transfer
        // unaffected by later changes.
        std::lock_guard<std::mutex> guard(lock_);
        const auto entry = entries_.find(argument);
        found = entry != entries_.end() && !entry->second.directory;
        if (found) data = entry->second.contents;
      } else {
        data = listing(verb == "MLSD");
      }
      // Accepted even when the file is missing, so that a client which connected right after EPSV
      // or PASV gets its data connection closed and not left hanging. It also comes before the 150
      // reply, so the client must connect without waiting for that line.
      int dataFd = connection.acceptData();
      if (!found) {
        closeFd(dataFd);
        connection.reply("550 " + argument + ": no such file.");
      } else if (dataFd < 0) {
        connection.reply("425 No data connection.");
      } else if (scripted && step.kind == Step::Kind::kDrop) {
        connection.reply("150 Opening data connection.");
        // A count beyond the file's size sends the whole file: with 10 bytes of contents, 4 sends
        // the first four and 50 sends all ten.
        sendAll(dataFd, data.substr(0, step.bytes));
        closeFd(dataFd);
        connection.reply(step.reply);
      } else if (scripted && step.kind == Step::Kind::kCloseAfterData) {
        connection.reply("150 Opening data connection.");
        sendAll(dataFd, data);
        closeFd(dataFd);
        return;  // the data is out; the final reply never comes
      } else if (scripted && step.kind == Step::Kind::kStream) {
        connection.reply("150 Opening data connection.");
        const std::string chunk(kStreamChunk, 'x');
        const Clock::time_point end = Clock::now() + kStreamLimit;
        bool gone = false;
        while (!stopping_ && !gone && Clock::now() < end) {
          // Waiting for room in ticks keeps the loop watching stopping_ and the time limit while a
          // client holds the connection open without reading.
          if (!ready(dataFd, POLLOUT, kTick)) continue;
          gone = !sendAll(dataFd, chunk);
          if (!gone) bytesStreamed_ += chunk.size();
          std::this_thread::sleep_for(milliseconds(5));  // pace, so the stream is endless but slow
        }
        // Set before the final reply goes out, so a test that has seen the 426 finds the flag up
        // to date. It describes the latest stream only.
        streamEndedByClient_ = gone;
        closeFd(dataFd);
        connection.reply(gone ? "426 Transfer aborted." : "226 Transfer complete.");
      } else {
        connection.reply("150 Opening data connection.");
        const bool sent = sendAll(dataFd, data);
        // Closing comes before the final reply because the end of the data connection is what
        // marks the end of the data.
        closeFd(dataFd);
        connection.reply(sent ? "226 Transfer complete." : "426 Transfer aborted.");
      }
    } else if (verb == "STOR") {
      int dataFd = connection.acceptData();
      if (dataFd < 0) {
        connection.reply("425 No data connection.");
      } else {
        connection.reply("150 Ready to receive.");
        const bool drop = scripted && step.kind == Step::Kind::kDropUpload;
        std::string data;
        char buffer[65536];
        bool complete = false;
        // With a drop step the loop ends once the wanted bytes are there; a count of 0 receives
        // nothing and stores an empty file.
        while (!stopping_ && !(drop && data.size() >= step.bytes)) {
          if (!ready(dataFd, POLLIN, kTick)) continue;
          // Never asks for more than is missing, so the stored part has at most step.bytes: for
          // 100000, a first read of 65536 leaves 34464 for the next ones.
          const std::size_t wanted = drop ? std::min(sizeof buffer, step.bytes - data.size())
                                          : sizeof buffer;
          const ssize_t got = ::recv(dataFd, buffer, wanted, 0);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            // Only an orderly end counts as a whole upload. After a receive error or a shutdown
            // the data is thrown away and an older file of that name stays.
            complete = got == 0;
            break;
          }
          data.append(buffer, static_cast<std::size_t>(got));
        }
        if (drop) {
          resetFd(dataFd);
        } else {
          closeFd(dataFd);
        }
        if (complete || drop) {
          // Stored before the reply, so a client that has read "226" finds the new contents at
          // once.
          std::lock_guard<std::mutex> guard(lock_);
          entries_[argument] = Entry{data, static_cast<std::int64_t>(std::time(nullptr)), false};
        }
        if (scripted && step.kind == Step::Kind::kCloseAfterData) return;  // no final reply
        if (drop) {
          connection.reply(step.reply);
        } else {
          connection.reply(complete ? "226 Stored." : "426 Transfer aborted.");
        }
      }
    } else if (verb == "DELE" || verb == "MKD" || verb == "RNFR") {
      std::lock_guard<std::mutex> guard(lock_);
      const auto found = entries_.find(argument);
      if (verb == "MKD") {
        if (found != entries_.end()) {
          connection.reply("550 " + argument + ": exists.");
        } else {
          entries_[argument] = Entry{"", static_cast<std::int64_t>(std::time(nullptr)), true};
          connection.reply("257 \"" + argument + "\" created.");
        }
      } else if (found == entries_.end()) {
        connection.reply("550 " + argument + ": no such file.");
      } else if (verb == "DELE") {
        entries_.erase(found);
        connection.reply("250 Deleted.");
      } else {
        // Only remembers the name; the entry stays in place until RNTO and may be deleted by
        // another connection before then, which is why RNTO looks it up again.
        renameFrom = argument;
        connection.reply("350 Ready for RNTO.");
      }
    } else if (verb == "RNTO") {
      std::lock_guard<std::mutex> guard(lock_);
      const auto found = entries_.find(renameFrom);
      if (found == entries_.end()) {
        connection.reply("503 RNFR first.");
      } else {
        // Copied before erase(), which destroys the entry the iterator points to. Erasing before
        // inserting also lets a rename to the same name keep the entry; another entry under the
        // target name is replaced.
        Entry entry = found->second;
        entries_.erase(found);
        entries_[argument] = entry;
        connection.reply("250 Renamed.");
      }
      // One RNFR serves one RNTO, whether the rename worked or not.
      renameFrom.clear();
    } else {
      connection.reply("502 " + verb + " not implemented.");
    }
    // Taken after the command is done, so the time of a long transfer does not count as silence.
    lastCommand = Clock::now();
  }
}

}  // namespace support
