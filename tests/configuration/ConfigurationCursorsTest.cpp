// The three cursors of the configuration facade: Cursor, NumericCursor, SubprofilesCursor.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "configuration/Configuration.h"
#include "support/ConfigurationRoot.h"
#include "support/Errors.h"

namespace Application {
namespace {

using support::errorOf;

class ConfigurationCursorsTest : public ::testing::Test {
 protected:
  // Fetches the instance at each call, so no test holds a reference to an old one.
  static Configuration& store() { return Configuration::config(); }
  static KeyLocation at(const std::string& application, const std::string& key = "") {
    return KeyLocation("PROFILE", application, key);
  }

  support::ConfigurationRoot root_;
};

TEST_F(ConfigurationCursorsTest, CursorWalksApplicationsAndKeys) {
  // Added out of order and in mixed case: the walk below must give names sorted and in upper case.
  store().addOrReplaceKey(at("beta", "K2"), "<K1>").addOrReplaceKey(at("beta", "K1"), "7");
  store().addApplication(at("Alpha"));
  std::vector<std::string> applications;
  // A location without an application walks the applications of the profile; one that names an
  // application walks its keys.
  for (Configuration::Cursor cursor(at("")); cursor; ++cursor) {
    applications.push_back(store().applicationOrKeyAt(cursor));
  }
  EXPECT_EQ((std::vector<std::string>{"ALPHA", "BETA"}), applications);

  Configuration::Cursor keys(at("BETA"));
  EXPECT_EQ("K1", store().applicationOrKeyAt(keys));
  EXPECT_EQ(7, store().integerValueAtCursor(keys));
  // The postfix form returns the cursor itself, not a copy of its former position, so the result
  // already stands on K2.
  EXPECT_EQ(&keys, &keys++);
  EXPECT_EQ("<K1>", store().valueAtCursor(keys));  // raw: no substitution
  // K2 is the last key. Running off the end makes the cursor invalid, but first() brings it back.
  EXPECT_FALSE(keys.next());
  EXPECT_TRUE(keys.first());
  EXPECT_EQ("K1", store().applicationOrKeyAt(keys));
}

TEST_F(ConfigurationCursorsTest, CursorValuesOnInvalidOrApplicationCursorsRaise) {
  // A missing application gives an invalid cursor; the errors come only when it is read.
  Configuration::Cursor none(at("MISSING"));
  EXPECT_FALSE(none);
  EXPECT_EQ("ERROR: Configuration::Cursor::valueAtCursor(): is invalid for application MISSING "
            "profile " + root_.file("PROFILE") + " .",
            errorOf([&] { store().valueAtCursor(none); }));
  EXPECT_EQ("Profile::applicationOrKeyAt(): Profile " + root_.file("PROFILE") +
                " Cursor is NOT valid",
            errorOf([&] { store().applicationOrKeyAt(none); }));

  store().addApplication(at("APP"));
  Configuration::Cursor applications(at(""));
  ASSERT_TRUE(applications);
  // The cursor's location names no application, so the lookup fails with an empty name, hence the
  // two blanks in the message.
  EXPECT_EQ("Profile::application(): Application  does'nt exist in profile " +
                root_.file("PROFILE"),
            errorOf([&] { store().valueAtCursor(applications); }));
}

TEST_F(ConfigurationCursorsTest, CursorOutlivesAReloadAndAClose) {
  for (const char* name : {"A", "B", "C"}) store().addApplication(at(name));
  Configuration::Cursor cursor(at(""));
  store().reloadProfile(at(""));
  // The cursor stood on A before the reload; the step must go on from there, not start again.
  ++cursor;
  EXPECT_EQ("B", store().applicationOrKeyAt(cursor));
  store().closeProfiles(false);
  // The cursor stands on B. Had it kept the list from its creation, next() would still find C.
  store().removeApplication(at("C"));
  EXPECT_FALSE(cursor.next());
}

TEST_F(ConfigurationCursorsTest, NumericCursorStopsAtTheFirstGap) {
  for (const char* name : {"0", "1", "3", "X"}) store().addApplication(at(name));
  std::vector<unsigned long> visited;
  for (Configuration::NumericCursor cursor(at("")); cursor; ++cursor) {
    visited.push_back(store().applicationAt(cursor));
  }
  // 3 is not reached because 2 is missing, and X is no number.
  EXPECT_EQ((std::vector<unsigned long>{0, 1}), visited);

  Configuration::NumericCursor cursor(at(""));
  // The last position is the end of the unbroken run from 0, so 1 and not 3.
  EXPECT_TRUE(cursor.last());
  EXPECT_EQ(1ul, store().applicationAt(cursor));
  EXPECT_EQ(&cursor, &cursor--);
  EXPECT_TRUE(cursor.isValid());
  EXPECT_EQ(0ul, store().applicationAt(cursor));
  // A step below 0 makes the cursor invalid; it does not wrap round to a huge number.
  --cursor;
  EXPECT_FALSE(cursor);
  EXPECT_FALSE(cursor.next());  // no step from an invalid cursor
  EXPECT_TRUE(cursor.first());
  EXPECT_EQ(0ul, store().applicationAt(cursor));
}

TEST_F(ConfigurationCursorsTest, NumericCursorWithoutApplicationZeroIsInvalid) {
  // The run has to start at 0, so an application 1 alone counts for nothing.
  store().addApplication(at("1"));
  Configuration::NumericCursor cursor(at(""));
  EXPECT_FALSE(cursor);
  // Reading an invalid numeric cursor gives the largest unsigned long and raises nothing, unlike
  // applicationOrKeyAt() on a Cursor.
  EXPECT_EQ(~0ul, store().applicationAt(cursor));
  EXPECT_FALSE(cursor.last());
  EXPECT_EQ(~0ul, store().applicationAt(cursor));
}

TEST_F(ConfigurationCursorsTest, SubprofilesCursorWalksSubdirectories) {
  // DEEP lies two levels down and must not be listed, since only direct subdirectories are walked.
  // The others are created out of order to show the sorting.
  for (const char* name : {"PROFILE/ZETA/DEEP", "PROFILE/ALPHA", "PROFILE/MID"}) {
    std::filesystem::create_directories(root_.file(name));
  }
  // An application is a plain file in the profile's directory, so the walk has to pass over it.
  store().addApplication(at("NOT A DIRECTORY"));
  const KeyLocation location("PROFILE", "APP", "KEY");
  std::vector<std::string> profiles;
  for (Configuration::SubprofilesCursor cursor(location); cursor; cursor++) {
    // Only the profile part is extended by the subdirectory; application and key are carried over
    // from the starting location.
    const KeyLocation sub = cursor.keyLocationAtCursor();
    EXPECT_EQ("APP", sub.application());
    EXPECT_EQ("KEY", sub.key());
    profiles.push_back(sub.profile());
  }
  EXPECT_EQ((std::vector<std::string>{"PROFILE/ALPHA", "PROFILE/MID", "PROFILE/ZETA"}), profiles);
}

TEST_F(ConfigurationCursorsTest, SubprofilesCursorOfAMissingDirectoryHasNone) {
  Configuration::SubprofilesCursor cursor(KeyLocation("NO SUCH", "", ""));
  EXPECT_FALSE(cursor);
  // Going back to the start does not help when there is no directory to list.
  EXPECT_FALSE(cursor.first());
  EXPECT_THROW(cursor.keyLocationAtCursor(), std::logic_error);
}

}  // namespace
}  // namespace Application
