#ifndef TESTS_SUPPORT_FTPSERVER_H
#define TESTS_SUPPORT_FTPSERVER_H

// A real FTP server for tests, on 127.0.0.1 and a port of its own choice (read back),
// with one user whose home directory the test gives. Two kinds:
//  - pyftpdlib (Debian's python3-pyftpdlib): MLSD listings with UTC times; optionally
//    explicit TLS with a certificate the test makes (selfSignedCertificate()).
//  - vsftpd, when /usr/sbin/vsftpd is installed: LIST listings without MLST, times in
//    the machine's local time. It logs in a local system user (created when missing,
//    which needs root); vsftpdUnavailable() says why it cannot run here.
// The server process is killed in the destructor. Start failures throw
// std::runtime_error carrying what the server said.

#include <memory>
#include <string>

#include "support/Process.h"
#include "support/TempDir.h"

namespace support {

class FtpServer {
 public:
  struct Options {
    std::string home;  // the user's directory; must exist
    std::string user = "tester";
    std::string password = "secret";
    // PEM file holding certificate and key: the server then requires TLS (pyftpdlib).
    std::string certificate;
    // Seconds of silence after which the server says "421" and closes; 0: its default.
    int idleTimeout = 0;
    // The TZ of the server process; vsftpd answers MDTM and LIST in this local time.
    std::string timeZone;
  };

  // Starts pyftpdlib.
  explicit FtpServer(const Options& options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Starts vsftpd for options.home, logging in the local user vsftpdUser() with
  // vsftpdPassword() (options.user, password, certificate and idleTimeout are not used).
  // The user is created when missing (a system user without a home of its own, shell
  // /bin/sh) and its password set; options.home and everything in it is handed to it.
  static std::unique_ptr<FtpServer> startVsftpd(const Options& options);
  // Empty when vsftpd can be started here, else the reason it cannot (not installed,
  // not root).
  static std::string vsftpdUnavailable();
  static const char* vsftpdUser();
  static const char* vsftpdPassword();

  // Writes a self-signed certificate for 127.0.0.1 with its key into one PEM file in the
  // directory and answers its path (for Options::certificate and as the client's CA).
  static std::string selfSignedCertificate(const std::string& directory);

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  FtpServer() = default;
  void awaitPort();
  void awaitListening();

  TempDir files_;  // the script or configuration
  std::unique_ptr<Process> process_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
};

}  // namespace support

#endif  // TESTS_SUPPORT_FTPSERVER_H
