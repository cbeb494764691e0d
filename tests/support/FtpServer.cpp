/*
 * Runs a real FTP server as a child process and returns once its port is known. The pyftpdlib path
 * writes a script, lets the server bind any free port and reads the number from its standard
 * error. The vsftpd path prepares a system account, hands the home directory to it, picks a port
 * itself, writes a configuration and connects until the server answers. Both keep their files in
 * files_, which is declared before process_, so the server is killed before its files are removed.
 */
#include "support/FtpServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace support {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kChpasswd = "/usr/sbin/chpasswd";
constexpr const char* kPortLine = "listening on port ";
constexpr std::chrono::seconds kStartTimeout{20};

// Arguments: home user password certificate idle-timeout log. Prints the port on stderr,
// then sends its standard error to the log file: nobody reads the pipe after the port,
// and the tracebacks of a client killed mid-transfer would fill it and stop the server.
// Refused logins are answered after half a second (pyftpdlib waits 3 s by default).
constexpr const char* kPyftpdlibScript = R"(
import logging, os, sys
from pyftpdlib import log
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

home, user, password, certificate, idle, logfile = sys.argv[1:7]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm='elradfmwMT')
if certificate:
    # The client begins TLS on a data connection as soon as it connects, before it sends
    # the transfer command; pyftpdlib would take that early input for a hang-up.
    class DataHandler(TLS_DTPHandler):
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()
    class Handler(TLS_FTPHandler):
        pass
    Handler.dtp_handler = DataHandler
    Handler.certfile = certificate
    Handler.tls_control_required = True
    Handler.tls_data_required = True
else:
    class Handler(FTPHandler):
        pass
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0.5
if float(idle) > 0:
    Handler.timeout = float(idle)
log.config_logging(level=logging.ERROR)
server = FTPServer(('127.0.0.1', 0), Handler)
sys.stderr.write('listening on port %d\n' % server.address[1])
sys.stderr.flush()
os.dup2(os.open(logfile, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600), 2)
server.serve_forever(handle_exit=False)
)";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // flush() forces buffered text out, so a failed open and a failed write both end in the throw.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A port of 127.0.0.1 that was free a moment ago (vsftpd takes no port 0).
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still 0, which makes bind() choose a free port; getsockname() then writes
  // the chosen one back into address.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may change errno, so the cause is saved first.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

FtpServer::FtpServer(const Options& options) {
  const std::string script = files_.file("ftpserver.py");
  writeFile(script, kPyftpdlibScript);
  // The order must match the sys.argv unpacking in the script. An empty certificate is still
  // passed as an argument and counts as false in Python, which selects plain FTP; an idle timeout
  // of 0 leaves the handler's default in place.
  process_ = std::make_unique<Process>(
      kPython, std::vector<std::string>{script, options.home, options.user, options.password,
                                        options.certificate, std::to_string(options.idleTimeout),
                                        files_.file("server.log")});
  awaitPort();
}

FtpServer::~FtpServer() = default;  // the Process kills and reaps the server

// Both waits answer the index just past the text they found. If standard error is "listening on
// port 40123\n", at is 18 and end is 24; the six characters between them are "40123\n", and stoi
// stops at the line end. Waiting for the line end keeps a number that has arrived only in part
// from being parsed.
void FtpServer::awaitPort() {
  const std::optional<std::size_t> at =
      process_->waitForError(kPortLine, std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
  const std::optional<std::size_t> end =
      at ? process_->waitForError("\n", std::chrono::seconds(5), *at) : std::nullopt;
  if (!at || !end) {
    throw std::runtime_error("the FTP server did not start: " + process_->error());
  }
  port_ = static_cast<std::uint16_t>(std::stoi(process_->error().substr(*at, *end - *at)));
}

// The directory must exist; server.key and server.crt stay in it beside the combined server.pem.
// -nodes leaves the key unencrypted, so the server can load it without a passphrase, and the
// subjectAltName entry lets a client check the certificate against the IP address.
std::string FtpServer::selfSignedCertificate(const std::string& directory) {
  const std::string key = directory + "/server.key";
  const std::string certificate = directory + "/server.crt";
  const Process::Result result = Process::run(
      kOpenssl,
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate},
      Process::Options{}, std::chrono::seconds(60));
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.error);
  std::ifstream keyIn(key), certificateIn(certificate);
  // The certificate goes first and the key second, in the one file that the script sets as
  // certfile.
  const std::string pem = std::string(std::istreambuf_iterator<char>(certificateIn), {}) +
                          std::string(std::istreambuf_iterator<char>(keyIn), {});
  const std::string path = directory + "/server.pem";
  writeFile(path, pem);
  return path;
}

// The checks run in order and the first failure is the answer, so a machine without vsftpd reports
// that and not the missing root rights.
std::string FtpServer::vsftpdUnavailable() {
  if (::access(kVsftpd, X_OK) != 0) return std::string(kVsftpd) + " is not installed";
  if (::geteuid() != 0) return "vsftpd logs in local users only when started by root";
  if (::access(kUseradd, X_OK) != 0) return std::string(kUseradd) + " is missing";
  return "";
}

const char* FtpServer::vsftpdUser() { return "kelvaraftp"; }
const char* FtpServer::vsftpdPassword() { return "Kelvara-ftp-1"; }

// The steps depend on each other: the account must exist before its password can be set and its
// ids looked up, and the files must belong to it before the server starts. The account is left in
// place, so a later call finds it and only sets the password again.
std::unique_ptr<FtpServer> FtpServer::startVsftpd(const Options& options) {
  const std::string reason = vsftpdUnavailable();
  if (!reason.empty()) throw std::runtime_error("cannot start vsftpd: " + reason);
  const std::string user = vsftpdUser();
  const std::chrono::milliseconds commandTimeout = std::chrono::seconds(30);
  // Its home is "/": vsftpd changes there before it goes to local_root.
  if (::getpwnam(user.c_str()) == nullptr) {
    const Process::Result added =
        Process::run(kUseradd, {"--system", "--no-create-home", "--home-dir", "/", "--shell", "/bin/sh", user},
                     Process::Options{}, commandTimeout);
    if (added.status != 0) throw std::runtime_error("cannot create user " + user + ": " + added.error);
  }
  {
    // chpasswd reads "user:password" lines from standard input until it ends, so the input must be
    // closed before the wait.
    Process chpasswd(kChpasswd, {});
    chpasswd.write(user + ":" + vsftpdPassword() + "\n");
    chpasswd.closeInput();
    const std::optional<int> status = chpasswd.wait(commandTimeout);
    // An empty status, meaning the command timed out, also compares unequal to 0 and ends in this
    // throw.
    if (status != 0) throw std::runtime_error("cannot set the password of " + user + ": " + chpasswd.error());
  }
  // Looked up again because the account may have been created just above. The result points to
  // storage that a later getpwnam() may overwrite, so it is used before any further lookup.
  const passwd* account = ::getpwnam(user.c_str());
  if (account == nullptr) throw std::runtime_error("user " + user + " is missing");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(options.home)) {
    // lchown() changes a symbolic link itself, so a link that leads out of the home directory does
    // not give its target away.
    if (::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot hand over " + entry.path().string());
    }
  }
  // The iterator lists only what is inside the directory, so the directory itself is handed over
  // separately.
  if (::chown(options.home.c_str(), account->pw_uid, account->pw_gid) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot hand over " + options.home);
  }

  // The private default constructor starts no process; make_unique cannot call it, hence the plain
  // new.
  std::unique_ptr<FtpServer> server(new FtpServer());
  server->port_ = freePort();
  const std::string empty = server->files_.file("empty");
  std::filesystem::create_directory(empty);
  const std::string configuration = server->files_.file("vsftpd.conf");
  // No chroot and no namespaces or seccomp: containers often refuse them.
  writeFile(configuration,
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
            "listen_port=" + std::to_string(server->port_) + "\n"
            "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
            "local_umask=022\nlocal_root=" + options.home + "\nchroot_local_user=NO\n"
            "use_localtime=YES\nforce_dot_files=YES\nseccomp_sandbox=NO\nisolate=NO\n"
            "isolate_network=NO\nsecure_chroot_dir=" + empty + "\npam_service_name=vsftpd\n"
            "xferlog_enable=NO\nuserlist_enable=NO\n");
  Process::Options processOptions;
  // Without a time zone the child simply inherits the test's TZ.
  if (!options.timeZone.empty()) processOptions.environment.push_back("TZ=" + options.timeZone);
  // background=NO in the configuration keeps vsftpd in the foreground, so the process held here is
  // the server itself and can be waited for and killed.
  server->process_ = std::make_unique<Process>(kVsftpd, std::vector<std::string>{configuration},
                                               processOptions);
  server->awaitListening();
  return server;
}

// Each try uses a new socket, since one whose connect() failed is not reliably reusable. A
// successful probe is closed at once, so the server sees one short connection before the test's
// own.
void FtpServer::awaitListening() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return;
    // The pause between tries is the wait for the server to end, should it fail.
    if (process_->wait(std::chrono::milliseconds(50))) {
      throw std::runtime_error("the FTP server ended at start: " + process_->error() + process_->output());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("the FTP server does not listen on port " + std::to_string(port_));
    }
  }
}

}  // namespace support
