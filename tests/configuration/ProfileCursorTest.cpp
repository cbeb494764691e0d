#include "configuration/ProfileCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuration/Profile.h"
#include "support/Errors.h"
#include "support/TempDir.h"

namespace Application {
namespace {

std::vector<std::string> walk(ProfileCursor& cursor) {
  std::vector<std::string> seen;
  for (cursor.first(); cursor; ++cursor) seen.push_back(cursor.applicationOrKeyAt());
  return seen;
}

class ProfileCursorTest : public ::testing::Test {
 protected:
  ProfileCursorTest() : profile_(dir_.file("PROFILE")) {}

  support::TempDir dir_;
  Profile profile_;
};

TEST_F(ProfileCursorTest, WalksApplicationsByTheirUpperCasedNames) {
  profile_.addApplication("beta").addApplication("Alpha").addApplication("_x").addApplication("B");
  ProfileCursor cursor(profile_);
  EXPECT_TRUE(cursor.isValid());  // stands on the first after construction
  EXPECT_EQ("ALPHA", profile_.applicationOrKeyAt(cursor));
  EXPECT_EQ((std::vector<std::string>{"ALPHA", "B", "BETA", "_X"}), walk(cursor));
}

TEST_F(ProfileCursorTest, WalksKeysInByteOrder) {
  profile_.addOrReplaceKey("APP", "abc", "1")
      .addOrReplaceKey("APP", "Abc", "2")
      .addOrReplaceKey("APP", "a", "3")
      .addOrReplaceKey("APP", "B", "4");
  ProfileCursor cursor(profile_, "app");
  EXPECT_EQ((std::vector<std::string>{"Abc", "B", "a", "abc"}), walk(cursor));
}

TEST_F(ProfileCursorTest, IsInvalidWithoutElements) {
  ProfileCursor applications(profile_);
  EXPECT_FALSE(applications);
  ProfileCursor missing(profile_, "MISSING");
  EXPECT_FALSE(missing.first());
  profile_.addApplication("EMPTY");
  ProfileCursor keys(profile_, "EMPTY");
  EXPECT_FALSE(keys);
  EXPECT_FALSE(keys.next());  // does nothing on an invalid cursor
  EXPECT_EQ("Profile::applicationOrKeyAt(): Profile " + profile_.name() + " Cursor is NOT valid",
            support::errorOf([&] { profile_.applicationOrKeyAt(keys); }));
}

TEST_F(ProfileCursorTest, PrefixAndPostfixStepAndReturnTheCursor) {
  profile_.addApplication("A").addApplication("B").addApplication("C");
  ProfileCursor cursor(profile_);
  EXPECT_EQ(&cursor, &++cursor);
  EXPECT_EQ("B", cursor.applicationOrKeyAt());
  EXPECT_EQ(&cursor, &cursor++);
  EXPECT_EQ("C", cursor.applicationOrKeyAt());
  EXPECT_FALSE(cursor.next());
  EXPECT_FALSE(cursor);
}

TEST_F(ProfileCursorTest, GoesOnAfterTheCurrentElementWasRemoved) {
  profile_.addApplication("A").addApplication("B").addApplication("C");
  ProfileCursor cursor(profile_);
  ++cursor;
  profile_.deleteApplication("B");
  EXPECT_TRUE(cursor.next());
  EXPECT_EQ("C", cursor.applicationOrKeyAt());
}

}  // namespace
}  // namespace Application
