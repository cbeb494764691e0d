#ifndef TESTS_SUPPORT_SCRIPTEDFTPSERVER_H
#define TESTS_SUPPORT_SCRIPTEDFTPSERVER_H

// A small FTP server on 127.0.0.1 (port chosen by the system, read back) for the faults
// that real servers do not produce on demand: a given error reply, a reply that never
// comes, a data connection dropped in the middle (either way), an endless download, a
// control connection that closes at a given step, "421 Timeout" after a time of silence.
//
// Without a script it serves a flat set of files (every directory shows the same ones):
// USER/PASS with the one user, PWD, CWD (any directory), FEAT (MLST offered or not),
// TYPE, EPSV, PASV, SIZE, MDTM, RETR, STOR, LIST (unix style, dates with the year only),
// MLSD, DELE, MKD, RNFR/RNTO, QUIT. The script's steps are used once each, by the first
// command with the step's verb (several steps for one verb: in the order given).
//
// Each control connection runs on a thread of its own; the destructor ends them all.
// Every wait of the server has a deadline. Methods are safe from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class ScriptedFtpServer {
 public:
  ScriptedFtpServer(std::string user, std::string password);
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Whether FEAT offers MLST (default yes); without it clients list with LIST.
  ScriptedFtpServer& setMachineListing(bool offered);
  // modified: seconds since the epoch, as MDTM and MLSD report it (UTC).
  ScriptedFtpServer& addFile(const std::string& name, const std::string& contents,
                             std::int64_t modified);
  ScriptedFtpServer& addDirectory(const std::string& name, std::int64_t modified);
  // After this much silence on a control connection: "421 Timeout." and the connection
  // closes, or, with lingering, stays open unanswered until the client closes it.
  // Zero (default): never.
  ScriptedFtpServer& setIdleTimeout(std::chrono::milliseconds idle, bool linger = false);

  // The next command with the verb gets these reply lines (CR LF added) instead. Any
  // text goes, also a line that is no reply at all (a client then waits on).
  ScriptedFtpServer& replyOnce(const std::string& verb, const std::string& reply);
  // The next command with the verb gets no reply at all; the connection stays open
  // until the client closes it.
  ScriptedFtpServer& stallOnce(const std::string& verb);
  // The next RETR sends the first `bytes` of the file, closes the data connection and
  // answers the reply.
  ScriptedFtpServer& dropDataOnce(std::size_t bytes, const std::string& reply);
  // The next RETR sends data until the client goes away (or a minute has passed).
  ScriptedFtpServer& streamOnce();
  // The next connection is greeted and closed before its first command: a server that
  // dies after its greeting.
  ScriptedFtpServer& closeAfterGreetingOnce();
  // The next command with the verb gets no reply: the control connection closes at once
  // (a server process that died while the command was on its way).
  ScriptedFtpServer& closeOnce(const std::string& verb);
  // The next RETR sends the whole file, or the next STOR takes the whole upload and keeps
  // it under its name; then the control connection closes without the final reply.
  ScriptedFtpServer& closeAfterDataOnce(const std::string& verb);
  // The next STOR takes the first `bytes` of the upload, resets the data connection,
  // keeps what came under its name (as a server that writes while it receives) and
  // answers the reply.
  ScriptedFtpServer& dropUploadOnce(std::size_t bytes, const std::string& reply);
  // Steps of the script not used yet: zero once every fault given has happened.
  std::size_t stepsLeft() const;

  int logins() const { return logins_; }
  int idleClosures() const { return idleClosures_; }
  std::uint64_t bytesStreamed() const { return bytesStreamed_; }
  // Whether an endless download ended because the client closed the data connection.
  bool streamEndedByClient() const { return streamEndedByClient_; }
  // Every command received, in order (PASS with its argument hidden).
  std::vector<std::string> commands() const;
  // A file as it stands now (after STOR, DELE, RNTO); empty when there is none.
  std::string contents(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  struct Step {
    enum class Kind {
      kReply,
      kStall,
      kDrop,
      kStream,
      kClose,
      kCloseAfterData,
      kDropUpload
    } kind = Kind::kReply;
    std::string verb;  // empty: the greeting (kClose only)
    std::string reply;
    std::size_t bytes = 0;
  };
  struct Entry {
    std::string contents;
    std::int64_t modified = 0;
    bool directory = false;
  };
  class Connection;

  void acceptLoop();
  void serve(int fd);
  bool takeStep(const std::string& verb, Step& step);
  std::string listing(bool machine) const;

  std::string user_;
  std::string password_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> idleClosures_{0};
  std::atomic<std::uint64_t> bytesStreamed_{0};
  std::atomic<bool> streamEndedByClient_{false};

  // Guards everything below. Never held while waiting on a socket.
  mutable std::mutex lock_;
  bool machineListing_ = true;
  std::chrono::milliseconds idle_{0};
  bool linger_ = false;
  std::map<std::string, Entry> entries_;
  std::deque<Step> steps_;
  std::vector<std::string> commands_;
  std::vector<std::thread> connections_;

  std::thread acceptor_;  // last: starts when everything above exists
};

}  // namespace support

#endif  // TESTS_SUPPORT_SCRIPTEDFTPSERVER_H
