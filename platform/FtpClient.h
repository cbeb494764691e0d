#ifndef PLATFORM_FTPCLIENT_H
#define PLATFORM_FTPCLIENT_H

// The FTP client of the platform layer: one session with one server, reused for every
// operation until it is closed. Binary transfers, passive mode (EPSV, then PASV). The
// session keeps its own current directory, starting from the directory the login lands
// in; names given to the operations are relative to it unless they begin with "/".
//
// Listings: find-first with a wildcard pattern (case-sensitive, as Tessam::wildcardMatch)
// and find-next, over the entries of the current directory ("." and ".." never appear).
// Entry times are the files' modification times, converted to local TimeStamps (servers
// answer in UTC; setTimeOffset() corrects a server that answers in its local time).
//
// Failures throw FtpException, whose code follows the numbering that callers know:
// 12002 time-out, 12003 an error answer of the server (the text carries the server's
// reply), 12004 other failures, 12007 unknown host, 12014 login refused, 12029 connection
// refused, 12030 connection closed, 12045/12157 TLS failures. Local file errors (a
// download target that cannot be written, an upload source that cannot be read) are
// std::system_error, not FTP errors. Names holding CR or LF are refused
// (std::invalid_argument). No text of an exception or of any log holds the password.
//
// Every operation has a time-out; nothing waits forever on a dead server. A cancellation
// check, when set, is asked during transfers and listings; true ends the operation with
// FtpException code kCancelled.
//
// Threads: one thread at a time per object; separate objects may be used at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/TimeStamp.h"

namespace Ludrac {

inline constexpr std::uint16_t kDefaultFtpPort = 21;

class FtpException : public std::runtime_error {
 public:
  static constexpr int kTimeout = 12002;
  static constexpr int kServerError = 12003;
  static constexpr int kOtherFailure = 12004;
  static constexpr int kUnknownHost = 12007;
  static constexpr int kLoginRefused = 12014;
  static constexpr int kConnectionRefused = 12029;
  static constexpr int kConnectionClosed = 12030;
  static constexpr int kTlsFailure = 12045;
  static constexpr int kTlsCertificate = 12157;
  static constexpr int kCancelled = 12017;  // the operation was cancelled

  FtpException(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One entry of a listing.
struct FtpEntry {
  std::string name;
  std::uint64_t size = 0;
  Tessam::TimeStamp creationTime;  // the modification time (servers report no other)
  bool isDirectory = false;
};

class FtpClient {
 public:
  FtpClient();
  ~FtpClient();  // closes without throwing
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Connects and logs in (the login is checked before it returns). password empty: the
  // one that ~/.netrc (of $HOME) gives for the host and user, else an empty one. secure: explicit TLS (AUTH TLS) on control and data
  // connections, the server's certificate checked (the environment variable
  // KELVARA_FTP_CA_FILE names extra trusted certificates, e.g. of a self-signed server).
  // Opening an open client closes it first.
  FtpClient& open(const std::string& host, const std::string& user, const std::string& password,
                  std::uint16_t port, bool secure);
  FtpClient& close();
  bool isOpen() const;

  // Absolute ("/a/b"), relative ("b", "b/c") or ".." (the parent). Checked on the server:
  // a directory that does not exist throws (12003) and leaves the current one.
  FtpClient& setCurrentDirectory(const std::string& path);
  // Absolute, without a trailing "/" (except "/" itself).
  std::string currentDirectory() const;
  FtpClient& createDirectory(const std::string& name);

  // Lists the current directory; false when no entry matches.
  bool findFirst(const std::string& pattern, FtpEntry& entry);
  bool findNext(FtpEntry& entry);

  // Binary transfers. The download writes the local file in place (the caller chooses a
  // temporary name when it needs one); the upload stores under the remote name given.
  FtpClient& download(const std::string& remoteName, const std::string& localPath);
  FtpClient& upload(const std::string& localPath, const std::string& remoteName);
  FtpClient& deleteFile(const std::string& name);
  // Renames on the server (RNFR/RNTO); whether an existing target is replaced is the
  // server's choice.
  FtpClient& rename(const std::string& from, const std::string& to);
  // The modification time of one file (MDTM), whole seconds.
  Tessam::TimeStamp fileTime(const std::string& name);

  // Seconds to add to the times the server reports (for servers that answer in local
  // time rather than UTC). Default 0.
  FtpClient& setTimeOffset(std::int32_t seconds);
  // Asked during transfers and listings (at least every 100 ms); true ends the
  // operation (kCancelled). Empty: never.
  FtpClient& setCancellation(std::function<bool()> cancelled);

  // Shorter time-outs for tests, whole seconds (at least 1): connecting and logging in
  // (default 20 s), each reply of the server (30 s), a transfer without progress (60 s).
  FtpClient& setTimeoutsForTesting(std::chrono::seconds connect, std::chrono::seconds reply,
                                   std::chrono::seconds stall);

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace Ludrac

#endif  // PLATFORM_FTPCLIENT_H
