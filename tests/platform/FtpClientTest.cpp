/*
 * Tests the FTP client against three kinds of server: pyftpdlib for ordinary work and TLS, a
 * scripted server for faults on demand, and vsftpd for listings in local time. Each test opens a
 * session, performs operations through it and then compares the files on both sides, since the
 * server's home is a local directory or the scripted server's own set of files. Errors are checked
 * by the code of the exception and by the server's text in it. Many tests go on using the session
 * after a failure, because an error in one operation must not spoil the next. Where the number of
 * logins or the commands sent matters, the scripted server's records are consulted.
 */
#include "platform/FtpClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Address.h"
#include "platform/TcpServer.h"
#include "platform/TimeStamp.h"
#include "support/Files.h"
#include "support/FtpServer.h"
#include "support/ScopedVariable.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using Ludrac::FtpClient;
using Ludrac::FtpEntry;
using Ludrac::FtpException;
using support::FtpServer;

// The pyftpdlib and scripted servers are started with this account; the vsftpd test asks FtpServer
// for its own.
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "Pa55-word";

// The code of the FtpException the call throws; 0 when it throws none.
template <typename Call>
int ftpCode(Call&& call, std::string* text = nullptr) {
  // Other exception types, such as std::invalid_argument or std::system_error, pass through and
  // fail the test. The text is written only when an FtpException was caught, so it keeps its old
  // value after a success.
  try {
    call();
  } catch (const FtpException& error) {
    if (text != nullptr) *text = error.what();
    return error.code();
  }
  return 0;
}

// A port on 127.0.0.1 where nobody listens: one that a server has just given back.
std::uint16_t closedPort() {
  // Port 0 lets the kernel choose a free port. The return value is computed before the server is
  // destroyed, so the number is still known when the port is given back.
  Pennock::TcpServer server(Pennock::Address::fromHost("127.0.0.1", 0));
  return server.address().hostPort();
}

void setModificationTime(const std::string& path, std::time_t seconds) {
  // The entries are the access and the modification time. The nanoseconds are zero because the
  // times are compared later in whole seconds.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on with
  // the failure recorded.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// Bytes that show any reordering, loss or translation of line ends.
std::string patternBytes(std::size_t size) {
  // The seed is fixed, so two calls with the same size return the same bytes. Tests rely on this
  // when they call the function again for the expected contents instead of keeping a copy.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps at 32 bits, which is well defined and intended here. The first
    // step turns 12345 into 3554416254, whose top byte is 211.
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after few steps: the
    // lowest byte would start again after 256.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A pyftpdlib server for the home directory and a client logged in to it.
class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options name no certificate, so this server offers no TLS; the test of failed logins
    // depends on that.
    FtpServer::Options options;
    options.home = home_.path();
    options.user = kUser;
    options.password = kPassword;
    server_ = std::make_unique<FtpServer>(options);
  }
  FtpClient& openClient() {
    return client_.open("127.0.0.1", kUser, kPassword, server_->port(), false);
  }
  // The server shows its home directory as "/", so the FTP path "/a/b" is remote("a/b") on disk.
  std::string remote(const std::string& name) const { return home_.file(name); }

  // Members are destroyed in reverse order: the client goes while its server still runs, and the
  // server stops before the directory it serves.
  support::TempDir home_;   // the server's side
  support::TempDir local_;  // the client's side
  std::unique_ptr<FtpServer> server_;
  FtpClient client_;
};

TEST_F(FtpClientTest, LogsInAtTheHomeDirectoryAndCloses) {
  EXPECT_FALSE(client_.isOpen());
  openClient();
  EXPECT_TRUE(client_.isOpen());
  EXPECT_EQ("/", client_.currentDirectory());
  client_.close();
  EXPECT_FALSE(client_.isOpen());
  // After close() an operation fails instead of quietly logging in again; only a new open() makes
  // the object usable.
  EXPECT_EQ(FtpException::kOtherFailure, ftpCode([&] { client_.setCurrentDirectory("/"); }));
  openClient();  // the same object opens again
  EXPECT_TRUE(client_.isOpen());
}

TEST_F(FtpClientTest, FailedLoginsHaveTheirCodesAndNeverShowThePassword) {
  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    std::string password;
    bool secure;
    int code;
  };
  // Each case differs from a working login in one point. Names under ".invalid" are reserved and
  // do not resolve, and the closed port is obtained while the test's own server keeps its port.
  const Case cases[] = {
      {"wrong password", "127.0.0.1", server_->port(), "Wrong-pa55", false,
       FtpException::kLoginRefused},
      {"closed port", "127.0.0.1", closedPort(), kPassword, false, FtpException::kConnectionRefused},
      {"unknown host", "no-such-host.invalid", server_->port(), kPassword, false,
       FtpException::kUnknownHost},
      {"TLS refused by the server", "127.0.0.1", server_->port(), kPassword, true,
       FtpException::kTlsFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    EXPECT_EQ(c.code,
              ftpCode([&] { client_.open(c.host, kUser, c.password, c.port, c.secure); }, &text));
    // The message has to name the host, so that a user can tell which connection failed, but the
    // password must not get into logs through it. The same client serves all cases, so each failed
    // open() must leave it closed.
    EXPECT_NE(std::string::npos, text.find(c.host)) << text;
    EXPECT_EQ(std::string::npos, text.find(c.password)) << text;
    EXPECT_FALSE(client_.isOpen());
  }
}

// Without a password in the call, the one of ~/.netrc for the host and user serves.
TEST_F(FtpClientTest, TakesAMissingPasswordFromNetrc) {
  support::TempDir home;
  // The entry for another login comes first, so a lookup by host alone would find the wrong
  // password.
  support::writeFile(home.file(".netrc"), "machine 127.0.0.1 login other password nothing\n"
                                          "machine 127.0.0.1 login " + std::string(kUser) +
                                              " password " + kPassword + "\n");
  ASSERT_EQ(0, ::chmod(home.file(".netrc").c_str(), 0600));
  support::ScopedVariable variable("HOME", home.path().c_str());
  client_.open("127.0.0.1", kUser, "", server_->port(), false);
  EXPECT_EQ("/", client_.currentDirectory());
  client_.close();

  // The file changes between two calls on the same client, so a password remembered from the first
  // open() would show up as a successful login here.
  support::writeFile(home.file(".netrc"), "machine 127.0.0.1 login other password nothing\n");
  EXPECT_EQ(FtpException::kLoginRefused,
            ftpCode([&] { client_.open("127.0.0.1", kUser, "", server_->port(), false); }));
}

TEST_F(FtpClientTest, ChangesDirectoryAbsoluteRelativeAndUpAndKeepsItWhenMissing) {
  std::filesystem::create_directories(remote("a/b c/d"));
  openClient();
  struct Case {
    const char* path;
    const char* expected;
  };
  // The cases build on each other: each path is applied to the directory the previous one led to.
  // "../b c/./d", for example, starts in "/a/b c", goes up to "/a" and down again to "/a/b c/d".
  // At the root ".." stays at the root.
  const Case cases[] = {
      {"/a", "/a"},           {"b c", "/a/b c"},  {"d", "/a/b c/d"}, {"..", "/a/b c"},
      {"../b c/./d", "/a/b c/d"}, {"/", "/"},     {"..", "/"},       {"a/b c", "/a/b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    client_.setCurrentDirectory(c.path);
    EXPECT_EQ(c.expected, client_.currentDirectory());
  }
  std::string text;
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.setCurrentDirectory("missing"); }, &text));
  EXPECT_NE(std::string::npos, text.find("550")) << text;
  // The refused change must not alter the directory the client reports, or later relative names
  // would be resolved in the wrong place.
  EXPECT_EQ("/a/b c", client_.currentDirectory());
  client_.setCurrentDirectory("d");  // the session goes on after the refusal
  EXPECT_EQ("/a/b c/d", client_.currentDirectory());
}

TEST_F(FtpClientTest, CreatesDirectoriesWhereTheNameSays) {
  std::filesystem::create_directories(remote("a"));
  openClient();
  client_.setCurrentDirectory("a");
  client_.createDirectory("new dir");
  client_.createDirectory("/top");
  // A relative name may have several components, but its parent must exist; here the first call
  // made it.
  client_.createDirectory("new dir/inner");
  EXPECT_TRUE(std::filesystem::is_directory(remote("a/new dir/inner")));
  EXPECT_TRUE(std::filesystem::is_directory(remote("top")));
  std::string text;
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.createDirectory("new dir"); }, &text));
  // The call gave only "new dir". The message shows the absolute path, so it can be understood
  // without knowing the current directory.
  EXPECT_NE(std::string::npos, text.find("/a/new dir")) << text;
}

TEST_F(FtpClientTest, ListsMatchingEntriesWithSizesTimesAndDirectories) {
  // A directory whose name matches the pattern, to show that findFirst filters by name and leaves
  // the kind to isDirectory.
  std::filesystem::create_directories(remote("data/sub.dat"));
  support::writeFile(remote("data/one.dat"), "12345");
  support::writeFile(remote("data/two words.dat"), std::string(70000, 'x'));
  support::writeFile(remote("data/other.txt"), "x");
  const std::time_t oneTime = 1588748889;  // 2020-05-06 07:08:09 UTC
  const std::time_t twoTime = 1700000000;
  setModificationTime(remote("data/one.dat"), oneTime);
  setModificationTime(remote("data/two words.dat"), twoTime);
  openClient();
  client_.setCurrentDirectory("data");

  // Servers may list in any order, so the entries are looked up by name. emplace reports a name
  // that was delivered twice.
  std::map<std::string, FtpEntry> found;
  FtpEntry entry;
  // findFirst starts the listing and fills the entry, findNext goes on until it returns false. The
  // entry is valid only after a true result.
  for (bool more = client_.findFirst("*.dat", entry); more; more = client_.findNext(entry)) {
    EXPECT_TRUE(found.emplace(entry.name, entry).second) << entry.name;
  }
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(5u, found["one.dat"].size);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(oneTime), found["one.dat"].creationTime);
  EXPECT_FALSE(found["one.dat"].isDirectory);
  EXPECT_EQ(70000u, found["two words.dat"].size);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(twoTime), found["two words.dat"].creationTime);
  EXPECT_TRUE(found["sub.dat"].isDirectory);

  // No match is an ordinary false and not an exception, and asking on after it is allowed.
  EXPECT_FALSE(client_.findFirst("*.none", entry));
  EXPECT_FALSE(client_.findNext(entry));
  int all = 0;
  for (bool more = client_.findFirst("*", entry); more; more = client_.findNext(entry)) {
    EXPECT_NE(".", entry.name);
    EXPECT_NE("..", entry.name);
    ++all;
  }
  // The three ".dat" entries and other.txt; "." and ".." are left out by the client even for "*".
  EXPECT_EQ(4, all);

  // A correction for servers that answer in local time moves every time alike.
  client_.setTimeOffset(-3600);
  ASSERT_TRUE(client_.findFirst("one.dat", entry));
  // The offset is in seconds and is added to the server's time: 1588748889 - 3600 = 1588745289.
  // Listings and fileTime must agree on it, or the same file would seem to have two dates.
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(oneTime - 3600), entry.creationTime);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(oneTime - 3600), client_.fileTime("one.dat"));
}

TEST_F(FtpClientTest, DownloadsAndUploadsByteIdentical) {
  std::filesystem::create_directories(remote("in"));
  struct Case {
    const char* name;
    std::size_t size;
  };
  // libcurl addresses files by URL, where "%", "#", "?" and ";" have meanings of their own and
  // must be escaped. The leading blank would be lost to careless trimming, and the accented
  // letters are two-byte UTF-8 sequences. The size 0 covers a transfer without any data.
  const Case cases[] = {
      {"empty.bin", 0},
      {"three MiB.bin", 3 * 1024 * 1024},
      {"100% #1 ?.txt", 1000},
      {"caf\xc3\xa9 \xc3\xbc.txt", 10},
      {" lead;semi=x", 3},
  };
  openClient();
  client_.setCurrentDirectory("in");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = patternBytes(c.size);
    support::writeFile(remote(std::string("in/") + c.name), bytes);
    const std::string local = local_.file(c.name);
    client_.download(c.name, local);
    EXPECT_EQ(bytes, support::readFile(local));
    // A transfer without data must still create the file, so existence is checked apart from the
    // contents.
    EXPECT_TRUE(std::filesystem::exists(local));

    // The file just downloaded is sent back under an absolute name while the session is in "/in",
    // so the current directory must not be put in front of it.
    client_.upload(local, std::string("/up ") + c.name);
    EXPECT_EQ(bytes, support::readFile(remote(std::string("up ") + c.name)));
    EXPECT_TRUE(std::filesystem::exists(remote(std::string("up ") + c.name)));
  }
  // A download replaces what the local file held.
  support::writeFile(local_.file("small"), "longer old contents");
  support::writeFile(remote("in/small"), "new");
  // The new contents are shorter than the old, so a file that was not truncated would keep a tail
  // of the old text.
  client_.download("small", local_.file("small"));
  EXPECT_EQ("new", support::readFile(local_.file("small")));
}

TEST_F(FtpClientTest, LocalFileErrorsAreSystemErrorsAndAMissingFileLeavesTheTargetAlone) {
  support::writeFile(remote("there"), "x");
  openClient();
  EXPECT_THROW(client_.download("there", local_.file("no/such/dir/file")), std::system_error);
  // The local file has to be opened before the server is told to store anything; otherwise an
  // empty "up" would appear there.
  EXPECT_THROW(client_.upload(local_.file("missing"), "up"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(remote("up")));

  support::writeFile(local_.file("kept"), "keep me");
  std::string text;
  // The local target may be emptied only once the server has agreed to send, so a refusal leaves
  // its old contents in place.
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.download("absent", local_.file("kept")); }, &text));
  EXPECT_NE(std::string::npos, text.find("/absent")) << text;
  EXPECT_EQ("keep me", support::readFile(local_.file("kept")));
  client_.download("there", local_.file("kept"));  // the session goes on
  EXPECT_EQ("x", support::readFile(local_.file("kept")));
}

TEST_F(FtpClientTest, DeletesRenamesAndReadsFileTimes) {
  std::filesystem::create_directories(remote("a"));
  std::filesystem::create_directories(remote("b"));
  support::writeFile(remote("a/one"), "1");
  support::writeFile(remote("a/two"), "2");
  setModificationTime(remote("a/two"), 1234567890);
  openClient();
  client_.setCurrentDirectory("/a");

  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1234567890), client_.fileTime("two"));
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.fileTime("none"); }));

  client_.rename("one", "one renamed");
  EXPECT_EQ("1", support::readFile(remote("a/one renamed")));
  // An absolute target in another directory makes the rename a move; the plain name above stayed
  // in the current directory.
  client_.rename("two", "/b/two moved");
  EXPECT_EQ("2", support::readFile(remote("b/two moved")));
  EXPECT_FALSE(std::filesystem::exists(remote("a/two")));
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.rename("two", "three"); }));

  client_.deleteFile("one renamed");
  client_.deleteFile("../b/two moved");
  EXPECT_TRUE(std::filesystem::is_empty(remote("a")));
  EXPECT_TRUE(std::filesystem::is_empty(remote("b")));
  std::string text;
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { client_.deleteFile("one renamed"); }, &text));
  EXPECT_NE(std::string::npos, text.find("550")) << text;
}

TEST_F(FtpClientTest, RefusesNamesWithLineBreaksAndSendsNothing) {
  support::writeFile(remote("victim"), "still here");
  openClient();
  // A line end finishes an FTP command, so the rest of such a name would reach the server as a
  // command of its own, here one that deletes "victim". CR and LF are tried alone too, since
  // either may be taken for a line end.
  const std::string names[] = {"x\r\nDELE victim", "x\nDELE victim", "x\rDELE victim"};
  for (const std::string& name : names) {
    EXPECT_THROW(client_.deleteFile(name), std::invalid_argument);
    EXPECT_THROW(client_.createDirectory(name), std::invalid_argument);
    EXPECT_THROW(client_.setCurrentDirectory(name), std::invalid_argument);
    // rename sends two commands, one for each name, so both arguments have to be checked.
    EXPECT_THROW(client_.rename("victim", name), std::invalid_argument);
    EXPECT_THROW(client_.rename(name, "victim2"), std::invalid_argument);
    EXPECT_THROW(client_.download(name, local_.file("x")), std::invalid_argument);
    // The local file does not exist. Getting std::invalid_argument and not std::system_error shows
    // that the remote name is checked before the local file is opened.
    EXPECT_THROW(client_.upload(local_.file("x"), name), std::invalid_argument);
    EXPECT_THROW(client_.fileTime(name), std::invalid_argument);
  }
  EXPECT_THROW(client_.open("127.0.0.1", "user\r\nDELE victim", kPassword, server_->port(), false),
               std::invalid_argument);
  EXPECT_EQ("still here", support::readFile(remote("victim")));
}

// libcurl's blocking call pauses about a second before each data connection; 200 small
// downloads take well under a second on loopback without it.
TEST_F(FtpClientTest, ManySmallDownloadsOnOneSessionStayFast) {
  support::writeFile(remote("small"), "tiny");
  openClient();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) client_.download("small", local_.file("small"));
  // The limit leaves wide room on both sides: with a pause of a second each, 200 downloads would
  // need over three minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ("tiny", support::readFile(local_.file("small")));
}

}  // namespace

// Explicit TLS against a server whose self-signed certificate only the variable vouches for.
TEST(FtpClientTlsTest, TransfersOverTlsWhenTheCertificateIsTrustedAndRefusesOtherwise) {
  support::TempDir home, local, keys;
  FtpServer::Options options;
  options.home = home.path();
  options.user = kUser;
  options.password = kPassword;
  // The same file serves twice: the server presents this certificate, and the client is later
  // pointed to it as the authority to trust.
  options.certificate = FtpServer::selfSignedCertificate(keys.path());
  FtpServer server(options);
  support::writeFile(home.file("secret file"), patternBytes(100000));

  FtpClient client;
  support::ScopedVariable trusted("KELVARA_FTP_CA_FILE", nullptr);
  std::string text;
  // While the variable does not name the certificate, open() must fail in the verification. Going
  // on without TLS would send the password in the clear.
  EXPECT_EQ(FtpException::kTlsCertificate,
            ftpCode([&] { client.open("127.0.0.1", kUser, kPassword, server.port(), true); }, &text));
  EXPECT_FALSE(client.isOpen());
  // Without TLS the server refuses the login.
  EXPECT_EQ(FtpException::kLoginRefused,
            ftpCode([&] { client.open("127.0.0.1", kUser, kPassword, server.port(), false); }, &text));
  EXPECT_NE(std::string::npos, text.find("550")) << text;

  // The client object already exists and has failed twice, so the variable must be read when a
  // connection is opened, not when the object is made.
  trusted.set(options.certificate.c_str());
  client.open("127.0.0.1", kUser, kPassword, server.port(), true);
  FtpEntry entry;
  ASSERT_TRUE(client.findFirst("secret*", entry));
  EXPECT_EQ(100000u, entry.size);
  client.download("secret file", local.file("copy"));
  EXPECT_EQ(patternBytes(100000), support::readFile(local.file("copy")));
  client.upload(local.file("copy"), "uploaded");
  EXPECT_EQ(patternBytes(100000), support::readFile(home.file("uploaded")));
  client.close();
}

// Faults that real servers do not produce on demand, from the scripted server.
class FtpClientFaultTest : public ::testing::Test {
 protected:
  FtpClientFaultTest() : server_(kUser, kPassword) {
    server_.addFile("f", "file contents", 1600000000);
    // Short limits let the stalled reply below fail within seconds. They are set before any login,
    // so they hold from the first connection on.
    client_.setTimeoutsForTesting(std::chrono::seconds(5), std::chrono::seconds(1),
                                  std::chrono::seconds(2));
  }
  FtpClient& openClient() {
    return client_.open("127.0.0.1", kUser, kPassword, server_.port(), false);
  }
  // The session still works: a download on it succeeds.
  void expectUsable() {
    // If the previous step ended the session, the client logs in again for this download and it
    // still succeeds. Tests that care about the difference compare server_.logins() as well.
    client_.download("f", local_.file("check"));
    EXPECT_EQ("file contents", support::readFile(local_.file("check")));
  }

  // Declared before the client, so it is still running when the client is destroyed.
  support::ScriptedFtpServer server_;
  support::TempDir local_;
  FtpClient client_;
};

// Closed: libcurl sees the connection dead before it sends anything. Lingering: the
// "421" answers the next command, and the command is repeated after a new login.
TEST_F(FtpClientFaultTest, AServerThatTimedOutAnIdleSessionGetsANewLoginTransparently) {
  for (const bool linger : {false, true}) {
    SCOPED_TRACE(linger ? "lingering" : "closed");
    server_.setIdleTimeout(std::chrono::milliseconds(200), linger);
    openClient();
    // The counters run on through both rounds, so each round compares with the values it started
    // from.
    const int logins = server_.logins();
    const int closures = server_.idleClosures();
    // Waiting for the server's own count makes sure that the session has really ended. A fixed
    // sleep might let the download run on the old session, and nothing would be tested.
    ASSERT_TRUE(support::waitUntil([&] { return server_.idleClosures() == closures + 1; }));
    expectUsable();
    EXPECT_EQ(logins + 1, server_.logins());
  }
}

TEST_F(FtpClientFaultTest, ErrorRepliesCarryTheServersText) {
  server_.addDirectory("sub", 1600000000);
  struct Case {
    const char* verb;
    const char* reply;
    std::function<void(FtpClient&)> operation;
  };
  const std::string local = local_.file("f");
  support::writeFile(local, "x");
  // Each case names the command to be refused, the reply and the call that leads to that command.
  // RNTO is the second half of a rename, so it is refused after the server has already accepted
  // the source name.
  const Case cases[] = {
      {"DELE", "550 Permission denied on purpose.", [](FtpClient& c) { c.deleteFile("f"); }},
      {"MKD", "553 Not allowed here.", [](FtpClient& c) { c.createDirectory("d"); }},
      {"RNTO", "553 Bad target name.", [](FtpClient& c) { c.rename("f", "g"); }},
      {"RETR", "451 Local error in processing.", [&](FtpClient& c) { c.download("f", local); }},
      {"STOR", "452 Insufficient storage.", [&](FtpClient& c) { c.upload(local, "up"); }},
      {"CWD", "550 No such directory.", [](FtpClient& c) { c.setCurrentDirectory("sub"); }},
      {"MLSD", "450 Listing unavailable.", [](FtpClient& c) { FtpEntry e; c.findFirst("*", e); }},
      {"MDTM", "550 Not a plain file.", [](FtpClient& c) { c.fileTime("f"); }},
  };
  openClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    // The reply is used for one command only, so the download that follows in expectUsable() gets
    // normal answers even after the RETR case.
    server_.replyOnce(c.verb, c.reply);
    std::string text;
    EXPECT_EQ(FtpException::kServerError, ftpCode([&] { c.operation(client_); }, &text));
    EXPECT_NE(std::string::npos, text.find(c.reply)) << text;
    expectUsable();
  }
  // The refused commands must have had no effect: the directory is unchanged, the deleted and
  // renamed "f" is still there, and no "up" was stored.
  EXPECT_EQ("/", client_.currentDirectory());
  EXPECT_TRUE(server_.exists("f"));
  EXPECT_FALSE(server_.exists("up"));
}

// libcurl reports a "421" as a time-out; it is the server's answer all the same.
TEST_F(FtpClientFaultTest, A421AtLoginIsAServerError) {
  server_.replyOnce("PASS", "421 Too many users, try later.");
  std::string text;
  EXPECT_EQ(FtpException::kServerError, ftpCode([&] { openClient(); }, &text));
  EXPECT_NE(std::string::npos, text.find("421 Too many users, try later.")) << text;
  EXPECT_FALSE(client_.isOpen());
}

TEST_F(FtpClientFaultTest, AStalledReplyTimesOutAndTheNextOperationLogsInAgain) {
  openClient();
  server_.stallOnce("RETR");
  EXPECT_EQ(FtpException::kTimeout, ftpCode([&] { client_.download("f", local_.file("x")); }));
  expectUsable();
  // One login from openClient() and one after the time-out. The old connection cannot be used
  // again, because the late reply to RETR could be taken for the answer to the next command.
  EXPECT_EQ(2, server_.logins());
}

TEST_F(FtpClientFaultTest, ADroppedDataConnectionFailsTheTransferOnly) {
  server_.addFile("big", patternBytes(200000), 1600000000);
  // Whatever the server then says: fewer bytes than it announced (by SIZE, or in the
  // listing the file was found in) fail the transfer.
  const char* replies[] = {"426 Connection closed; transfer aborted.", "226 Transfer complete."};
  openClient();
  // The rounds without a listing come first, while no listing has told the client the size of
  // "big" yet.
  for (const bool listedFirst : {false, true}) {
    for (const char* reply : replies) {
      SCOPED_TRACE(std::string(reply) + (listedFirst ? ", listed first" : ""));
      FtpEntry entry;
      if (listedFirst) {
        ASSERT_TRUE(client_.findFirst("big", entry));
      }
      // The server sends 1000 of the 200000 bytes, closes the data connection and then gives this
      // reply.
      server_.dropDataOnce(1000, reply);
      // With SIZE asked, the short transfer ends before the final reply is read; without,
      // an error reply is the server's error, a lying "226" the shortfall's.
      const bool errorReply = reply[0] == '4';
      // Of the four combinations only the listed file with the "426" is a server error. The other
      // three report the closed connection, also the one where the server claims success.
      EXPECT_EQ(listedFirst && errorReply ? FtpException::kServerError
                                          : FtpException::kConnectionClosed,
                ftpCode([&] { client_.download("big", local_.file("big")); }));
      if (listedFirst) {
        ASSERT_TRUE(client_.findFirst("big", entry));
      }
      client_.download("big", local_.file("big"));
      EXPECT_EQ(patternBytes(200000), support::readFile(local_.file("big")));
    }
  }
  // A download of a listed file asks no SIZE; one of a file listed before it changed
  // does, and keeps what it got.
  const auto sizes = [&] {
    const std::vector<std::string> commands = server_.commands();
    return std::count_if(commands.begin(), commands.end(),
                         [](const std::string& c) { return c.rfind("SIZE", 0) == 0; });
  };
  FtpEntry entry;
  ASSERT_TRUE(client_.findFirst("big", entry));
  const auto before = sizes();
  client_.download("big", local_.file("big"));
  EXPECT_EQ(before, sizes());
  ASSERT_TRUE(client_.findFirst("big", entry));
  server_.addFile("big", "now shorter", 1600000000);
  client_.download("big", local_.file("big"));
  EXPECT_EQ("now shorter", support::readFile(local_.file("big")));
  // The listing promised 200000 bytes but 11 arrived. The client then asks SIZE once, learns that
  // 11 is the present size and accepts the file instead of reporting a broken transfer.
  EXPECT_EQ(before + 1, sizes());
}

TEST_F(FtpClientFaultTest, CancellationEndsAnEndlessDownload) {
  server_.addFile("endless", "", 1600000000);
  server_.streamOnce();
  openClient();
  // The condition becomes true only after the server has sent over 200000 bytes, so the
  // cancellation hits a transfer in full flow and not one that has yet to start.
  client_.setCancellation([&] { return server_.bytesStreamed() > 200000; });
  EXPECT_EQ(FtpException::kCancelled, ftpCode([&] { client_.download("endless", local_.file("e")); }));
  // The server notices the closed connection a little later than the client returns, hence the
  // wait.
  EXPECT_TRUE(support::waitUntil([&] { return server_.streamEndedByClient(); }));
  // An empty function removes the condition. The old one may still hold and would cancel the next
  // download too.
  client_.setCancellation({});
  expectUsable();
}

// Without MLST: LIST for names and kinds, MDTM for the files' times (the LIST dates here
// carry the day only); directories keep their LIST date.
TEST_F(FtpClientFaultTest, ListsByListAndMdtmWhenTheServerHasNoMachineListing) {
  server_.setMachineListing(false);
  server_.addFile("a.dat", "123", 1588748889);
  server_.addFile("b c.dat", std::string(5000, 'b'), 1700000001);
  // This time is exactly midnight UTC, so a listing that gives the day only loses nothing and the
  // date can be compared exactly.
  server_.addDirectory("dir.dat", 1546646400);  // 2019-01-05 00:00 UTC
  server_.addFile("other.txt", "", 1700000000);
  openClient();
  client_.setTimeOffset(3600);
  std::map<std::string, FtpEntry> found;
  FtpEntry entry;
  for (bool more = client_.findFirst("*.dat", entry); more; more = client_.findNext(entry)) {
    found[entry.name] = entry;
  }
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(3u, found["a.dat"].size);
  // The offset applies to times from MDTM as well as to those from LIST: 1588748889 + 3600 =
  // 1588752489.
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1588748889 + 3600), found["a.dat"].creationTime);
  EXPECT_EQ(5000u, found["b c.dat"].size);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1700000001 + 3600), found["b c.dat"].creationTime);
  EXPECT_TRUE(found["dir.dat"].isDirectory);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1546646400 + 3600), found["dir.dat"].creationTime);
  int mdtm = 0;
  for (const std::string& command : server_.commands()) {
    EXPECT_NE("MLSD", command);
    if (command.rfind("MDTM ", 0) == 0) ++mdtm;
  }
  // One for "a.dat" and one for "b c.dat". The directory keeps its listed date and other.txt does
  // not match, so neither costs a round trip to the server.
  EXPECT_EQ(2, mdtm);  // the matching files only
}

// vsftpd offers no MLST: names and kinds come from LIST, the files' times from MDTM, both
// in the server's local time (here UTC+5:30, without summer time), which the offset undoes.
TEST(FtpClientVsftpdTest, ListsByListAndMdtmInTheServersLocalTimeAndTransfers) {
  const std::string unavailable = FtpServer::vsftpdUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  support::TempDir home, local;
  std::filesystem::create_directories(home.file("dir.dat"));
  support::writeFile(home.file("a.dat"), "12345");
  support::writeFile(home.file("b c%#.dat"), patternBytes(100000));
  support::writeFile(home.file("other.txt"), "");
  setModificationTime(home.file("a.dat"), 1588748889);
  setModificationTime(home.file("b c%#.dat"), 1700000001);
  // In the server's zone this is 17:56:40 on its day. A listing that shows the day only stands for
  // midnight, 64600 seconds earlier, which is inside the limit of one day used below.
  setModificationTime(home.file("dir.dat"), 1600000000);
  FtpServer::Options options;
  options.home = home.path();
  options.timeZone = "Asia/Kolkata";
  const std::unique_ptr<FtpServer> server = FtpServer::startVsftpd(options);

  FtpClient client;
  client.open("127.0.0.1", FtpServer::vsftpdUser(), FtpServer::vsftpdPassword(), server->port(), false);
  // This server does not present the home directory as "/", so the session sees full paths of the
  // machine, and absolute names must be given that way.
  EXPECT_EQ(home.path(), client.currentDirectory());
  // The zone is 5.5 hours ahead of UTC: 5.5 * 3600 = 19800 seconds, taken off the times the server
  // reports.
  client.setTimeOffset(-19800);
  std::map<std::string, FtpEntry> found;
  FtpEntry entry;
  for (bool more = client.findFirst("*.dat", entry); more; more = client.findNext(entry)) {
    found[entry.name] = entry;
  }
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(5u, found["a.dat"].size);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1588748889), found["a.dat"].creationTime);
  EXPECT_EQ(100000u, found["b c%#.dat"].size);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1700000001), found["b c%#.dat"].creationTime);
  EXPECT_TRUE(found["dir.dat"].isDirectory);
  // A directory keeps its LIST date, which shows the day only after six months.
  EXPECT_LT(std::llabs(found["dir.dat"].creationTime.millisecondsSince(
                Tessam::TimeStamp::fromTimeT(1600000000))),
            86400000);
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1588748889), client.fileTime("a.dat"));

  client.download("b c%#.dat", local.file("copy"));
  EXPECT_EQ(patternBytes(100000), support::readFile(local.file("copy")));
  client.setCurrentDirectory("dir.dat");
  client.upload(local.file("copy"), "up");
  EXPECT_EQ(patternBytes(100000), support::readFile(home.file("dir.dat/up")));
  // The session is in dir.dat, so "../moved" puts the file in the home directory, as "../new" does
  // with the directory.
  client.rename("up", "../moved");
  client.createDirectory("../new");
  // Named by its absolute path, because a plain "a.dat" would be looked for in dir.dat.
  client.deleteFile("/" + home.path().substr(1) + "/a.dat");
  EXPECT_EQ(patternBytes(100000), support::readFile(home.file("moved")));
  EXPECT_TRUE(std::filesystem::is_directory(home.file("new")));
  EXPECT_FALSE(std::filesystem::exists(home.file("a.dat")));
}
