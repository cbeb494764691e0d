// Who may read an application file: a rewrite keeps the file's mode, owner and group;
// a new application file is its owner's alone (it may come to hold a password).

#include "configuration/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/Files.h"
#include "support/TempDir.h"

namespace Application {
namespace {

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
  return status;
}

unsigned modeOf(const std::string& path) { return statusOf(path).st_mode & 07777; }

class ProfileAccessTest : public ::testing::Test {
 protected:
  // A umask that would make a plainly created file world-readable.
  ProfileAccessTest() : savedUmask_(::umask(022)) {}
  ~ProfileAccessTest() override { ::umask(savedUmask_); }

  std::string profilePath() const { return dir_.file("PROFILE"); }
  std::string appFile(const std::string& name) const { return profilePath() + "/" + name; }
  void givenFile(const std::string& name, const std::string& contents, mode_t mode) {
    std::filesystem::create_directories(profilePath());
    support::writeFile(appFile(name), contents);
    ASSERT_EQ(0, ::chmod(appFile(name).c_str(), mode));
  }

  support::TempDir dir_;
  mode_t savedUmask_;
};

TEST_F(ProfileAccessTest, RewritesKeepTheModeOfTheFile) {
  struct Case {
    const char* name;
    mode_t mode;
  };
  const Case cases[] = {{"FTP", 0600}, {"SHARED", 0640}, {"OPEN", 0644}};
  for (const Case& c : cases) givenFile(c.name, "PASSWORD = old\r\n", c.mode);
  Profile profile(profilePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile.addOrReplaceKey(c.name, "PASSWORD", "new");  // rewrites the whole file
    profile.addOrReplaceKey(c.name, "USER", "kelvara");
    profile.deleteKey(c.name, "USER");
    EXPECT_EQ("PASSWORD = new\r\n", support::readFile(appFile(c.name)));
    EXPECT_EQ(static_cast<unsigned>(c.mode), modeOf(appFile(c.name)));
  }
}

TEST_F(ProfileAccessTest, NewApplicationFilesAreTheOwnersAlone) {
  Profile profile(profilePath());
  profile.addApplication("Empty");                  // written at once, as given
  profile.addOrReplaceKey("ftp", "PASSWORD", "x");  // a new application, upper-cased
  EXPECT_EQ(0600u, modeOf(appFile("Empty")));
  EXPECT_EQ(0600u, modeOf(appFile("FTP")));
  EXPECT_EQ("PASSWORD = x\r\n", support::readFile(appFile("FTP")));
}

TEST_F(ProfileAccessTest, RewritesKeepOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  givenFile("FTP", "PASSWORD = old\r\n", 0640);
  const uid_t otherUser = 4242;
  const gid_t otherGroup = 4343;
  ASSERT_EQ(0, ::chown(appFile("FTP").c_str(), otherUser, otherGroup));
  Profile profile(profilePath());
  profile.addOrReplaceKey("FTP", "PASSWORD", "new");
  const struct stat status = statusOf(appFile("FTP"));
  EXPECT_EQ(otherUser, status.st_uid);
  EXPECT_EQ(otherGroup, status.st_gid);
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ("PASSWORD = new\r\n", support::readFile(appFile("FTP")));
}

}  // namespace
}  // namespace Application
