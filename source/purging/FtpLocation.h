#ifndef SOURCE_PURGING_FTPLOCATION_H
#define SOURCE_PURGING_FTPLOCATION_H

// A directory on an FTP server named by a URL, as the purgers' "PURGE DIRECTORY" and
// the file movers' directories give it, and the one way to open a connection to it.
//
//   ftp://user:password@host/path    ftp:\\user@host    ftps://user@host:2121/path
//
// The scheme is "ftp://" or "ftp:\\" in any letter case, or "ftps://" for explicit TLS.
// Then the user name, optionally ":" and the password, "@", the host (optionally
// ":port", 1 to 65535; the default FTP port otherwise) and the path from its "/" on
// (empty: the directory the login lands in). A colon counts as the start of the
// password only before the first "@" (or when there is no "@" at all), so a port after
// a user name without a password stays the host's.
//
// The password never leaves this class in a text: error texts and whatever a caller
// records show the URL through withoutPassword().
//
// Threads: plain values; the functions are safe from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Ludrac {
class FtpClient;
}  // namespace Ludrac

namespace Application {

class FtpLocation {
 public:
  static constexpr const char* kInvalidUrl = "Invalid FTP URL: ";  // + the URL without password
  static constexpr const char* kNoUserName = "User name not specified";
  static constexpr const char* kNoHost = "IP address not specified";
  // How many times connect() tries to open the connection.
  static constexpr int kConnectAttempts = 5;

  // Receives the messages of connect(): an error level and the text.
  using Report = std::function<void(std::uint32_t level, const std::string& text)>;

  // Throws std::runtime_error with kInvalidUrl + withoutPassword(url) for another
  // scheme or a bad port, kNoUserName or kNoHost.
  static FtpLocation parse(const std::string& url);

  // Whether the text begins with one of the three schemes (any letter case): a URL to
  // be parsed rather than a local path. Says nothing about the rest.
  static bool isFtpUrl(const std::string& text);

  // The URL with the colon and the password left out ("ftp://user:secret@host/dir" ->
  // "ftp://user@host/dir"); any other text as it is.
  static std::string withoutPassword(const std::string& url);

  // Opens a connection to the host and logs in, up to kConnectAttempts times in
  // immediate succession; the first four failures are reported at level 30 ("Error while
  // connecting to ftp server %s . Atempt %d out of 5 failed."), the fifth at level 20
  // ("Error while connecting to ftp server %s") with the failure's text, and the result
  // is then null. A cancellation that answers true between attempts gives up at once in
  // the same way. Once logged in, the path (when there is one) becomes the current
  // directory (a failure there throws, the connection closed), "Connected to ftp server
  // %s user name %s" is reported at level 50, and the open client is returned (owned by
  // the caller). cancelled, when set, is also given to the client (setCancellation).
  std::unique_ptr<Ludrac::FtpClient> connect(const Report& report,
                                             const std::function<bool()>& cancelled) const;

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }
  bool isSecure() const { return secure_; }

 private:
  FtpLocation() = default;

  std::string user_;
  std::string password_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_;
  bool secure_ = false;
};

}  // namespace Application

#endif  // SOURCE_PURGING_FTPLOCATION_H
