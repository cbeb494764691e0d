#include "purging/FtpLocation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FtpClient.h"
#include "support/Errors.h"

namespace {

using Application::FtpLocation;
using support::errorOf;

TEST(FtpLocationTest, ParsesUserPasswordHostPortAndPath) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* host;
    std::uint16_t port;
    const char* path;
    bool secure;
  };
  const std::uint16_t standard = Ludrac::kDefaultFtpPort;
  const Case cases[] = {
      {"ftp://joe:secret@files.example/in/today", "joe", "secret", "files.example", standard,
       "/in/today", false},
      // The other spelling of the scheme, any case; no password, no path.
      {"FTP:\\\\joe@files.example", "joe", "", "files.example", standard, "", false},
      {"Ftp://joe@files.example/", "joe", "", "files.example", standard, "/", false},
      // Neither colon nor at sign: the whole rest is the user name, and host and path.
      {"ftp://files.example/in", "files.example/in", "", "files.example", standard, "/in",
       false},
      // A port, with and without a password; explicit TLS.
      {"ftp://joe:pw@127.0.0.1:2121/d", "joe", "pw", "127.0.0.1", 2121, "/d", false},
      {"ftp://joe@127.0.0.1:2121/d", "joe", "", "127.0.0.1", 2121, "/d", false},
      {"ftps://joe:pw@host:990", "joe", "pw", "host", 990, "", true},
      {"FTPS://joe@host/x", "joe", "", "host", standard, "/x", true},
      // A password runs to the first at sign after it.
      {"ftp://joe:a:b@host/x", "joe", "a:b", "host", standard, "/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const FtpLocation location = FtpLocation::parse(c.url);
    EXPECT_EQ(c.user, location.user());
    EXPECT_EQ(c.password, location.password());
    EXPECT_EQ(c.host, location.host());
    EXPECT_EQ(c.port, location.port());
    EXPECT_EQ(c.path, location.path());
    EXPECT_EQ(c.secure, location.isSecure());
  }
}

TEST(FtpLocationTest, RefusesBadUrlsWithoutShowingThePassword) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://:secret@host/x", "User name not specified"},
      {"ftp://@host/x", "User name not specified"},
      {"ftp://joe:secret@", "IP address not specified"},
      {"ftp://joe@", "IP address not specified"},
      {"ftp://joe@/dir", "IP address not specified"},
      {"ftp://joe:secret@:21/dir", "IP address not specified"},
      {"http://joe:secret@host/x", "Invalid FTP URL: http://joe:secret@host/x"},  // not ours
      {"/local/dir", "Invalid FTP URL: /local/dir"},
      {"ftp://joe:secret@host:0/x", "Invalid FTP URL: ftp://joe@host:0/x"},
      {"ftp://joe:secret@host:65536/x", "Invalid FTP URL: ftp://joe@host:65536/x"},
      {"ftp://joe:secret@host:/x", "Invalid FTP URL: ftp://joe@host:/x"},
      {"ftp://joe:secret@host:21a/x", "Invalid FTP URL: ftp://joe@host:21a/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string error = errorOf([&] { FtpLocation::parse(c.url); });
    EXPECT_EQ(c.error, error);
  }
}

TEST(FtpLocationTest, LeavesThePasswordOutOfRecordedUrls) {
  struct Case {
    const char* url;
    const char* recorded;
  };
  const Case cases[] = {
      {"ftp://user:secret@host/dir", "ftp://user@host/dir"},
      {"FTPS://user:secret@host:2121/dir/a.tmp", "FTPS://user@host:2121/dir/a.tmp"},
      {"ftp:\\\\user:secret@host", "ftp:\\\\user@host"},
      {"ftp://user@host:2121/dir", "ftp://user@host:2121/dir"},  // nothing to leave out
      {"ftp://user:secret", "ftp://user"},  // without an at sign the rest is the password
      {"/local/a:b@c", "/local/a:b@c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.recorded, FtpLocation::withoutPassword(c.url));
  }
}

TEST(FtpLocationTest, KnowsTheThreeSchemes) {
  for (const char* url : {"ftp://a@b", "FTP:\\\\a@b", "ftps://a@b", "fTpS://a@b"}) {
    EXPECT_TRUE(FtpLocation::isFtpUrl(url)) << url;
  }
  for (const char* text : {"", "/ftp://a", "ftp:/a", "ftps:\\\\a@b", "sftp://a@b"}) {
    EXPECT_FALSE(FtpLocation::isFtpUrl(text)) << text;
  }
}

}  // namespace
