/*
 * Checks a cursor that walks the entries of one directory matching a wildcard pattern, either
 * files or directories, in name order. The fixture builds a directory with hidden files, names
 * differing in case, subdirectories and links, and list() collects what the cursor visits. A new
 * cursor already stands on its first match, first() starts again and next() moves on until it
 * returns false.
 */
#include "platform/DirectoryCursor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class DirectoryCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "b.dat" and "B.DAT" are separate files only where the file system distinguishes case.
    for (const char* name : {"b.dat", "a.dat", "c.txt", "B.DAT", ".hidden.dat"}) {
      support::writeFile(dir_.file(name), name);
    }
    fs::create_directory(dir_.file("sub2"));
    fs::create_directory(dir_.file("sub1"));
    fs::create_symlink(dir_.file("a.dat"), dir_.file("link.dat"));
    // Its target does not exist. The name matches "*.dat", yet no expected list contains it,
    // whereas link.dat, whose target is a file, is listed.
    fs::create_symlink(dir_.file("gone"), dir_.file("dangling.dat"));
    fs::create_directory_symlink(dir_.file("sub1"), dir_.file("sublink"));
  }
  Names list(const std::string& pattern, Tessam::DirectoryCursor::Kind kind) {
    Names names;
    Tessam::DirectoryCursor cursor(dir_.path(), pattern, kind);
    for (bool more = cursor.first(); more; more = cursor.next()) names.push_back(cursor.name());
    // count() gives the total number of matches, even with the cursor past the end.
    EXPECT_EQ(names.size(), cursor.count());
    return names;
  }
  support::TempDir dir_;
};

TEST_F(DirectoryCursorTest, ListsMatchingFilesInNameOrder) {
  using Kind = Tessam::DirectoryCursor::Kind;
  // Names are ordered by character code: the dot comes before capitals, and capitals before small
  // letters.
  EXPECT_EQ((Names{".hidden.dat", "a.dat", "b.dat", "link.dat"}), list("*.dat", Kind::Files));
  EXPECT_EQ((Names{".hidden.dat", "B.DAT", "a.dat", "b.dat", "c.txt", "link.dat"}),
            list("*", Kind::Files));
  EXPECT_EQ(list("*", Kind::Files), list("", Kind::Files));  // empty pattern: everything
  EXPECT_EQ((Names{"B.DAT"}), list("?.DAT", Kind::Files));    // case-sensitive
  EXPECT_EQ(Names{}, list("*.none", Kind::Files));
}

TEST_F(DirectoryCursorTest, ListsRealDirectoriesOnly) {
  using Kind = Tessam::DirectoryCursor::Kind;
  EXPECT_EQ((Names{"sub1", "sub2"}), list("*", Kind::Directories));  // no ".", "..", links
  EXPECT_EQ((Names{"sub2"}), list("*2", Kind::Directories));
}

TEST_F(DirectoryCursorTest, DescribesTheCurrentEntry) {
  // A fixed moment in whole seconds, so the comparison with fromTimeT() below does not hang on
  // fractions of a second.
  const auto moment = std::chrono::sys_seconds(std::chrono::seconds(1600000000));
  fs::last_write_time(dir_.file("c.txt"), std::chrono::file_clock::from_sys(moment));
  Tessam::DirectoryCursor cursor(dir_.path(), "c.*", Tessam::DirectoryCursor::Kind::Files);
  ASSERT_TRUE(cursor.isValid());
  ASSERT_TRUE(static_cast<bool>(cursor));
  EXPECT_EQ("c.txt", cursor.name());
  EXPECT_EQ(dir_.file("c.txt"), cursor.fullName());
  EXPECT_EQ("txt", cursor.extension());
  EXPECT_EQ(Tessam::TimeStamp::fromTimeT(1600000000), cursor.lastWriteTime());
  EXPECT_FALSE(cursor.next());
  EXPECT_FALSE(cursor.next());  // stays past the end
  // Past the end there is no current entry, so asking for its name throws.
  EXPECT_THROW(cursor.name(), std::logic_error);
  EXPECT_TRUE(cursor.first());  // and starts over
  EXPECT_EQ("c.txt", cursor.name());
}

TEST_F(DirectoryCursorTest, RefusesAMissingDirectory) {
  try {
    Tessam::DirectoryCursor cursor(dir_.file("none"), "*", Tessam::DirectoryCursor::Kind::Files);
    ADD_FAILURE() << "listed a missing directory";
  } catch (const std::system_error& e) {
    EXPECT_EQ("cannot open directory " + dir_.file("none") + ": No such file or directory",
              std::string(e.what()));
  }
  // An existing path that is not a directory is refused as well.
  EXPECT_THROW(Tessam::DirectoryCursor(dir_.file("a.dat"), "*", Tessam::DirectoryCursor::Kind::Files),
               std::system_error);
}

}  // namespace
