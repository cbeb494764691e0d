/*
 * Runs the Tessam file functions on real files in a fresh temporary directory and checks what is
 * left on disk afterwards. Each test prepares its starting state with the support helpers or
 * std::filesystem, calls the function under test, then compares contents, permission bits or the
 * number of directory entries. Failures are mostly checked down to the exact exception text, since
 * callers see both the operation and the system's reason in it. Tests that depend on the machine
 * (a second file system, root rights) skip themselves, and those on file modes fix the umask
 * first.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/Strings.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

// Googletest builds a new fixture object for each test, so files made in dir_ by one test cannot
// influence the counts or contents another one checks.
class FilesTest : public ::testing::Test {
 protected:
  support::TempDir dir_;

  // Only the file the test made, nothing else left behind (no temporary files).
  std::size_t entries() const {
    // The iterator does not descend and leaves out "." and "..", so a subdirectory counts as one
    // entry whatever it holds. The default-constructed iterator is the end of the range.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }
};

// Runs f, expects a std::system_error with exactly this text.
template <typename F>
void expectSystemError(F f, const std::string& text) {
  // Only std::system_error is caught. An exception of another type leaves this function and is
  // reported by googletest as a failure of the test.
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const std::system_error& e) {
    // The end of what() is the system's message for the error code, so this comparison catches a
    // wrong errno as well as wrong wording in front of it.
    EXPECT_EQ(text, e.what());
  }
}

TEST_F(FilesTest, SplitsPaths) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* extension;
  };
  // A trailing separator is dropped before the split, so "/a/b/" has the name "b" and not an empty
  // one, while "/" has neither parent nor name. A dot counts as the start of an extension only
  // with text on both sides: ".profile" and "name." have none, and "x.tar.gz" gives just "gz".
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", "txt"},
      {"c.txt", "", "c.txt", "txt"},
      {"/c", "/", "c", ""},
      {"/", "", "", ""},
      {"/a/b/", "/a", "b", ""},
      {"a//b", "a", "b", ""},
      {"/a/x.tar.gz", "/a", "x.tar.gz", "gz"},
      {"/a/.profile", "/a", ".profile", ""},
      {"/a.d/file", "/a.d", "file", ""},  // the dot of a parent is no extension
      {"name.", "", "name.", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.parent, Tessam::parentPath(c.path));
    EXPECT_EQ(c.name, Tessam::fileName(c.path));
    EXPECT_EQ(c.extension, Tessam::extension(c.path));
  }
}

// The second part is appended even when it starts with a separator: "/a" and "/b" give "/a/b",
// where the / operator of std::filesystem would give "/b". An empty part adds no separator at all.
TEST_F(FilesTest, JoinsWithOneSeparator) {
  EXPECT_EQ("/a/b", Tessam::joinPath("/a/", "b"));
  EXPECT_EQ("/a/b", Tessam::joinPath("/a", "/b"));
  EXPECT_EQ("/b", Tessam::joinPath("/", "b"));
  EXPECT_EQ("b", Tessam::joinPath("", "b"));
  EXPECT_EQ("/a", Tessam::joinPath("/a", ""));
  EXPECT_EQ('/', Tessam::kDirectorySeparator);
}

TEST_F(FilesTest, MakesPathsAbsoluteAndNormal) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string path;
    std::string expected;
  };
  // The work is on the text alone, as none of these absolute paths has to exist. In "/a/../../b"
  // the first ".." removes "a", the second finds nothing above the root and is dropped, which
  // leaves "/b".
  const Case cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"//a///b", "/a/b"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"/", "/"},
      {"x/y", Tessam::joinPath(cwd, "x/y")},
      {".", cwd == "/" ? "/" : cwd},
      {"\"/some/quoted path/..\"", "\"/some/quoted path/..\""},  // quoted: unchanged
      {"", ""},  // never silently the current directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.expected, Tessam::absolutePath(c.path));
  }
}

TEST_F(FilesTest, TellsFilesFromDirectories) {
  writeFile(dir_.file("f"), "x");
  fs::create_directory(dir_.file("d"));
  fs::create_symlink(dir_.file("f"), dir_.file("link"));
  // Creating a symbolic link does not check its target, so this one can point to a file that is
  // not there. It separates pathExists, which looks at the link, from fileExists, which looks
  // through it.
  fs::create_symlink(dir_.file("missing"), dir_.file("dangling"));
  EXPECT_TRUE(Tessam::fileExists(dir_.file("f")));
  EXPECT_FALSE(Tessam::directoryExists(dir_.file("f")));
  EXPECT_TRUE(Tessam::directoryExists(dir_.file("d")));
  EXPECT_FALSE(Tessam::fileExists(dir_.file("d")));
  EXPECT_TRUE(Tessam::fileExists(dir_.file("link")));  // follows the link
  EXPECT_TRUE(Tessam::pathExists(dir_.file("dangling")));  // the link itself is there
  EXPECT_FALSE(Tessam::fileExists(dir_.file("dangling")));
  EXPECT_FALSE(Tessam::pathExists(dir_.file("missing")));
}

TEST_F(FilesTest, ReadsSizeAndLastWriteTime) {
  writeFile(dir_.file("f"), "12345");
  EXPECT_EQ(5u, Tessam::fileSize(dir_.file("f")));
  const auto moment = std::chrono::sys_seconds(std::chrono::seconds(1700000000));  // 2023-11-14
  // File times count on file_clock, whose epoch need not be that of the system clock, hence the
  // conversion. A moment of whole seconds leaves no fraction that could be rounded differently on
  // the way back.
  fs::last_write_time(dir_.file("f"), std::chrono::file_clock::from_sys(moment));
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1700000000), Tessam::lastWriteTime(dir_.file("f")));
  expectSystemError([&] { Tessam::fileSize(dir_.file("none")); },
                    "cannot read the size of " + dir_.file("none") + ": No such file or directory");
  EXPECT_THROW(Tessam::lastWriteTime(dir_.file("none")), std::system_error);
}

TEST_F(FilesTest, MoveWithOverwriteReplacesTheTarget) {
  writeFile(dir_.file("a"), "new");
  writeFile(dir_.file("b"), "old");
  Tessam::moveFile(dir_.file("a"), dir_.file("b"), true);
  EXPECT_FALSE(Tessam::pathExists(dir_.file("a")));
  EXPECT_EQ("new", readFile(dir_.file("b")));
}

TEST_F(FilesTest, MoveWithoutOverwriteLeavesBothFilesWhenTheTargetExists) {
  writeFile(dir_.file("a"), "new");
  writeFile(dir_.file("b"), "old");
  // rename(2) replaces an existing target silently, so the refusal is checked together with the
  // contents of both files. The same source is then moved to a free name, which shows that the
  // failed attempt left it usable.
  expectSystemError([&] { Tessam::moveFile(dir_.file("a"), dir_.file("b"), false); },
                    "cannot move " + dir_.file("a") + " to " + dir_.file("b") + ": File exists");
  EXPECT_EQ("new", readFile(dir_.file("a")));
  EXPECT_EQ("old", readFile(dir_.file("b")));
  Tessam::moveFile(dir_.file("a"), dir_.file("c"), false);
  EXPECT_EQ("new", readFile(dir_.file("c")));
  EXPECT_FALSE(Tessam::pathExists(dir_.file("a")));
}

TEST_F(FilesTest, MovesDirectoriesAndReportsAMissingSource) {
  fs::create_directories(dir_.file("d/sub"));
  writeFile(dir_.file("d/sub/f"), "x");
  Tessam::moveFile(dir_.file("d"), dir_.file("e"), false);
  EXPECT_EQ("x", readFile(dir_.file("e/sub/f")));
  // Overwriting is allowed and the target is free, so the missing source is the only possible
  // cause of the error.
  expectSystemError([&] { Tessam::moveFile(dir_.file("none"), dir_.file("z"), true); },
                    "cannot move " + dir_.file("none") + " to " + dir_.file("z") +
                        ": No such file or directory");
}

// A fresh directory on another file system than the temporary directory (/dev/shm is a
// tmpfs on most systems); path() is empty when the machine has none.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const support::TempDir& near) {
    std::error_code error;
    // Borrowing the last component of the temporary directory's path makes the name as unique as
    // that directory.
    const std::string candidate = "/dev/shm/" + Tessam::fileName(near.path());
    // create_directory also returns false, without an error, when the directory already exists.
    // Such a directory is not adopted, and because path_ stays empty the destructor does not
    // remove it either.
    if (!fs::create_directory(candidate, error)) return;
    path_ = candidate;
    // A rename between the two fails with EXDEV exactly when they are different file systems.
    writeFile(near.file("probe"), "p");
    fs::rename(near.file("probe"), path_ + "/probe", error);
    // The result of the rename must be looked at before the next call overwrites error. A rename
    // that succeeded means one and the same file system, so the directory is of no use and path_
    // is emptied.
    if (error != std::errc::cross_device_link) path_.clear();
    // After a failed rename the probe is still in the near directory and goes here. After a
    // successful one it lies in the candidate and goes with remove_all below.
    fs::remove(near.file("probe"), error);
    if (path_.empty()) fs::remove_all(candidate, error);
  }
  ~OtherFileSystemDir() {
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(FilesTest, MovesAcrossFileSystemsByCopying) {
  OtherFileSystemDir other(dir_);
  if (other.path().empty()) GTEST_SKIP() << "no second file system to move to";
  // 300000 bytes make a copy loop with a smaller buffer go round more than once, so lost or
  // repeated blocks would show.
  const std::string contents(300000, 'q');
  // The order matters: the round without overwrite needs a free target and leaves its file behind,
  // which the second round then has to replace.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    const std::string target = other.path() + "/moved";
    writeFile(dir_.file("a"), contents);
    fs::permissions(dir_.file("a"), fs::perms::owner_read | fs::perms::owner_write);
    // Different contents are put in the target first. Otherwise the file left by the first round
    // would pass the comparison even if the move had written nothing.
    if (overwrite) writeFile(target, "old");
    Tessam::moveFile(dir_.file("a"), target, overwrite);
    EXPECT_FALSE(Tessam::pathExists(dir_.file("a")));
    EXPECT_EQ(contents, readFile(target));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(target).permissions());
  }
  // Without overwrite an existing target on the other side stops the move; nothing is lost.
  writeFile(dir_.file("b"), "b");
  EXPECT_THROW(Tessam::moveFile(dir_.file("b"), other.path() + "/moved", false), std::system_error);
  EXPECT_EQ("b", readFile(dir_.file("b")));
  EXPECT_EQ(contents, readFile(other.path() + "/moved"));
}

TEST_F(FilesTest, CopiesContentsAndPermissionBits) {
  std::string contents;
  // The pattern repeats after 251 bytes, which divides no power of two, so blocks of a usual
  // buffer size differ from their neighbours. With 4096 bytes, for example, the second block
  // starts at value 80 because 4096 = 16 * 251 + 80. Zero bytes and bytes above 127 occur too.
  for (int i = 0; i < 100000; ++i) contents += static_cast<char>(i % 251);
  writeFile(dir_.file("a"), contents);
  // The execute bit is one that an ordinary newly created file does not get, so the target can
  // have it only if the mode was copied.
  fs::permissions(dir_.file("a"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  Tessam::copyFile(dir_.file("a"), dir_.file("b"), false);
  EXPECT_EQ(contents, readFile(dir_.file("b")));
  EXPECT_EQ(contents, readFile(dir_.file("a")));
  EXPECT_EQ(fs::status(dir_.file("a")).permissions(), fs::status(dir_.file("b")).permissions());
  writeFile(dir_.file("empty"), "");
  Tessam::copyFile(dir_.file("empty"), dir_.file("empty2"), false);
  EXPECT_EQ("", readFile(dir_.file("empty2")));
}

TEST_F(FilesTest, CopyWithoutOverwriteRefusesAnExistingTarget) {
  writeFile(dir_.file("a"), "new");
  writeFile(dir_.file("b"), "old");
  expectSystemError([&] { Tessam::copyFile(dir_.file("a"), dir_.file("b"), false); },
                    "cannot copy " + dir_.file("a") + " to " + dir_.file("b") + ": File exists");
  EXPECT_EQ("old", readFile(dir_.file("b")));
  Tessam::copyFile(dir_.file("a"), dir_.file("b"), true);
  EXPECT_EQ("new", readFile(dir_.file("b")));
  EXPECT_EQ(2u, entries());  // no temporary file left beside the target
}

TEST_F(FilesTest, CopyFailuresLeaveTheTargetAlone) {
  writeFile(dir_.file("a"), "data");
  fs::create_directory(dir_.file("d"));
  // Opening the target for writing would empty the source when both are the same file. The call is
  // therefore rejected as a wrong argument, and the contents are checked afterwards.
  EXPECT_THROW(Tessam::copyFile(dir_.file("a"), dir_.file("a"), true), std::invalid_argument);
  EXPECT_EQ("data", readFile(dir_.file("a")));
  expectSystemError([&] { Tessam::copyFile(dir_.file("d"), dir_.file("x"), false); },
                    "cannot copy " + dir_.file("d") + " to " + dir_.file("x") + ": Is a directory");
  // Overwriting is allowed here, so the existing target survives only if the source is found
  // missing before the target is touched.
  expectSystemError([&] { Tessam::copyFile(dir_.file("none"), dir_.file("a"), true); },
                    "cannot copy " + dir_.file("none") + " to " + dir_.file("a") +
                        ": No such file or directory");
  EXPECT_EQ("data", readFile(dir_.file("a")));
  // The two entries are the file "a" and the directory "d"; neither "x" nor a temporary file was
  // created.
  EXPECT_EQ(2u, entries());
}

TEST_F(FilesTest, DeletesFilesButNotDirectories) {
  writeFile(dir_.file("a"), "x");
  Tessam::deleteFile(dir_.file("a"));
  EXPECT_FALSE(Tessam::pathExists(dir_.file("a")));
  expectSystemError([&] { Tessam::deleteFile(dir_.file("a")); },
                    "cannot delete " + dir_.file("a") + ": No such file or directory");
  fs::create_directory(dir_.file("d"));
  // The directory is empty, so it is refused for being a directory and not for what it contains.
  EXPECT_THROW(Tessam::deleteFile(dir_.file("d")), std::system_error);
  EXPECT_TRUE(Tessam::directoryExists(dir_.file("d")));
}

TEST_F(FilesTest, CreatesDirectoriesWithTheirParents) {
  const std::string deep = dir_.file("a/b/c");
  expectSystemError([&] { Tessam::createDirectory(deep, false); },
                    "cannot create directory " + deep + ": No such file or directory");
  Tessam::createDirectory(deep + "/", true);
  EXPECT_TRUE(Tessam::directoryExists(deep));
  Tessam::createDirectory(deep, true);  // existing: no error
  // An existing directory is accepted with and without the flag for parents, unlike mkdir(2),
  // which reports it as an error. An existing file of that name still is one, as the next check
  // shows.
  Tessam::createDirectory(deep, false);
  writeFile(dir_.file("file"), "x");
  expectSystemError([&] { Tessam::createDirectory(dir_.file("file"), false); },
                    "cannot create directory " + dir_.file("file") + ": File exists");
  EXPECT_THROW(Tessam::createDirectory(dir_.file("file/sub"), true), std::system_error);
}

TEST_F(FilesTest, RemovesATreeWithoutFollowingLinks) {
  fs::create_directories(dir_.file("tree/a/b"));
  writeFile(dir_.file("tree/a/b/f"), "x");
  writeFile(dir_.file("tree/g"), "y");
  fs::create_directory(dir_.file("outside"));
  writeFile(dir_.file("outside/keep"), "k");
  // A removal that entered this link would delete outside/keep. Only the link itself may go.
  fs::create_directory_symlink(dir_.file("outside"), dir_.file("tree/a/link"));
  Tessam::removeDirectoryTree(dir_.file("tree"));
  EXPECT_FALSE(Tessam::pathExists(dir_.file("tree")));
  EXPECT_EQ("k", readFile(dir_.file("outside/keep")));
  // Stricter than std::filesystem::remove_all, which takes a missing path as success and would
  // also delete the plain file used further down.
  expectSystemError([&] { Tessam::removeDirectoryTree(dir_.file("tree")); },
                    "cannot remove directory " + dir_.file("tree") + ": No such file or directory");
  writeFile(dir_.file("plain"), "p");
  expectSystemError([&] { Tessam::removeDirectoryTree(dir_.file("plain")); },
                    "cannot remove directory " + dir_.file("plain") + ": Not a directory");
  EXPECT_TRUE(Tessam::fileExists(dir_.file("plain")));
}

TEST_F(FilesTest, WritesDurablyAndKeepsThePermissionBits) {
  const std::string path = dir_.file("APPLICATION");
  Tessam::writeFileDurably(path, "KEY = 1\n");
  EXPECT_EQ("KEY = 1\n", readFile(path));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  Tessam::writeFileDurably(path, "KEY = 2\n");
  EXPECT_EQ("KEY = 2\n", readFile(path));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path).permissions());
  Tessam::writeFileDurably(path, "");
  EXPECT_EQ("", readFile(path));
  EXPECT_EQ(1u, entries());  // no temporary file left
}

TEST_F(FilesTest, DurableWriteIntoAMissingDirectoryFailsAndLeavesNothing) {
  EXPECT_THROW(Tessam::writeFileDurably(dir_.file("none/APPLICATION"), "x"), std::system_error);
  fs::create_directory(dir_.file("target"));  // a directory cannot be replaced by a file
  // The parent exists here, so the write can get further than in the first case before it fails.
  // The single entry counted below is the directory itself, which means that nothing half-written
  // stayed beside it.
  EXPECT_THROW(Tessam::writeFileDurably(dir_.file("target"), "x"), std::system_error);
  EXPECT_TRUE(Tessam::directoryExists(dir_.file("target")));
  EXPECT_EQ(1u, entries());
  Tessam::syncDirectory(dir_.path());
  EXPECT_THROW(Tessam::syncDirectory(dir_.file("none")), std::system_error);
}

// The process's umask for one test, restored afterwards, so that the expected modes of
// new files do not depend on the shell that runs the tests.
class ScopedUmask {
 public:
  // umask(2) returns the previous mask while setting the new one, which is kept for the
  // destructor. The mask belongs to the whole process, so it also affects files that other threads
  // create meanwhile.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

unsigned modeOf(const std::string& path) {
  struct stat status {};
  // This value lies outside the 07777 range of real modes, so a failed stat cannot pass for an
  // expected mode.
  if (::stat(path.c_str(), &status) != 0) return 0xFFFF;
  return status.st_mode & 07777;
}

TEST_F(FilesTest, DurableWriteKeepsTheModeOfAFileAndCreatesNewOnesWithTheGivenMode) {
  const ScopedUmask umask(022);
  struct Case {
    const char* name;
    int existingMode;  // -1: no file yet
    unsigned newFileMode;
    unsigned expected;
  };
  // For a new file the umask is taken off the given mode: 0666 without 022 is 0644. For an
  // existing file the given mode differs from the expected one, so a result equal to the old mode
  // proves that the argument was ignored. With 0400, opening the file itself for writing would be
  // denied to anyone but root.
  const Case cases[] = {
      {"new, default", -1, Tessam::kPrivateFileMode, 0600},
      {"new, a unit file", -1, 0644, 0644},
      {"new, narrowed by the umask", -1, 0666, 0644},
      {"private stays private", 0600, 0644, 0600},
      {"group-readable stays so", 0640, Tessam::kPrivateFileMode, 0640},
      {"world-readable stays so", 0644, Tessam::kPrivateFileMode, 0644},
      {"read-only stays read-only", 0400, Tessam::kPrivateFileMode, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("APPLICATION");
    fs::remove(path);
    if (c.existingMode >= 0) {
      writeFile(path, "OLD = 1\n");
      // chmod is not subject to the umask, so the file has exactly the mode of the case.
      ASSERT_EQ(0, ::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)));
    }
    Tessam::writeFileDurably(path, "NEW = 2\n", c.newFileMode);
    EXPECT_EQ("NEW = 2\n", readFile(path));
    EXPECT_EQ(c.expected, modeOf(path));
    EXPECT_EQ(1u, entries());
  }
}

TEST_F(FilesTest, DurableWriteKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string path = dir_.file("APPLICATION");
  writeFile(path, "PASSWORD = old\n");
  const uid_t otherUser = 4242;
  const gid_t otherGroup = 4343;
  // The numbers need no account behind them, as the kernel stores owner and group as plain ids.
  ASSERT_EQ(0, ::chown(path.c_str(), otherUser, otherGroup));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0640));

  Tessam::writeFileDurably(path, "PASSWORD = new\n");
  struct stat status {};
  ASSERT_EQ(0, ::stat(path.c_str(), &status));
  EXPECT_EQ(otherUser, status.st_uid);
  EXPECT_EQ(otherGroup, status.st_gid);
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ("PASSWORD = new\n", readFile(path));
}

TEST_F(FilesTest, ReplacementFileStartsAfreshWhereAnEarlierOneWasLeft) {
  const ScopedUmask umask(022);
  const std::string target = dir_.file("APP");
  const std::string temporary = dir_.file("APP.$$$");
  writeFile(target, "K = old\n");
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  // Left by an earlier failure, world-readable, and held open by a reader.
  writeFile(temporary, "K = stale\n");
  ASSERT_EQ(0, ::chmod(temporary.c_str(), 0644));
  // Opened before the replacement is written but not read yet. What is read from it later
  // therefore shows whether the same file was rewritten in place or a new one took its name.
  std::ifstream reader(temporary, std::ios::binary);
  ASSERT_TRUE(reader.good());

  Tessam::writeReplacementFile(temporary, target, "K = secret\n");
  EXPECT_EQ("K = secret\n", readFile(temporary));
  // The mode comes from the target (0600) and not from the leftover file (0644), so the new
  // contents are no more readable than the old ones were.
  EXPECT_EQ(0600u, modeOf(temporary));
  // The reader still has the old file, not the new contents.
  const std::string held((std::istreambuf_iterator<char>(reader)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ("K = stale\n", held);
  EXPECT_EQ("K = old\n", readFile(target));  // the move is the caller's

  // A directory in the way is refused and stays.
  fs::remove(temporary);
  // The directory has something in it, so it could not even be removed as an empty one to make
  // room.
  fs::create_directories(temporary + "/inside");
  EXPECT_THROW(Tessam::writeReplacementFile(temporary, target, "K = x\n"), std::system_error);
  EXPECT_TRUE(fs::is_directory(temporary + "/inside"));
}

}  // namespace
