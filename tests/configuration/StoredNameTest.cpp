// The rule for names that become application files, and the reader of a profile
// directory that leaves out the files the rule refuses.

#include "configuration/StoredName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/Profile.h"
#include "support/ConfigurationRoot.h"

namespace Application {
namespace {

TEST(StoredNameTest, ValidNamesAreThoseTheReaderTakesBack) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"MAIN", true},
      {"FAST 1", true},        // blanks inside are part of component names
      {"ERROR MANAGER", true},
      {"0", true},
      {"A~B", true},           // only a trailing "~" marks a backup
      {"A#", true},            // only a leading "#" marks a lock file
      {"\xC3\x89T\xC3\x89", true},  // bytes above 0x7F are kept as they are
      {"", false},
      {"FAST.1", false},       // the reader has always skipped dotted names
      {".hidden", false},
      {"MAIN.$$$", false},     // a temporary file of a write
      {".", false},
      {"..", false},
      {"A/B", false},
      {"A\\B", false},
      {std::string("A\0B", 3), false},
      {"A\tB", false},
      {"A\nB", false},
      {"A\x1B[2JB", false},
      {"A\x7F", false},
      {" LEAD", false},
      {"LEAD ", false},
      {"MAIN~", false},        // an editor's backup
      {"#MAIN#", false},       // an editor's lock file
      {"#1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + printableName(c.name) + "\"");
    EXPECT_EQ(c.valid, isValidStoredName(c.name));
    EXPECT_EQ(!c.valid, isSkippedStoredName(c.name));
  }
}

TEST(StoredNameTest, PrintableNamesAreBoundedAndShowNoControlBytes) {
  EXPECT_EQ("MAIN", printableName("MAIN"));
  EXPECT_EQ("A?[2J\tB?", printableName(std::string("A\x1B[2J\tB\0", 8)));
  const std::string atLimit(kMaxShownName, 'k');
  EXPECT_EQ(atLimit, printableName(atLimit));
  EXPECT_EQ(atLimit + "...", printableName(atLimit + std::string(100000, 'k')));
  EXPECT_EQ("skipped THREADS/MAIN~: not a valid component name",
            skippedStoredNameNotice("THREADS", "MAIN~"));
  EXPECT_EQ("skipped THREADS/?[31m: not a valid component name",
            skippedStoredNameNotice("THREADS", "\x1B[31m"));
}

class SkippedFilesTest : public ::testing::Test {
 protected:
  // A worker profile as an editor and a careless copy leave it.
  SkippedFilesTest() {
    for (const char* name : {"MAIN", "MAIN~", "#MAIN#", ".hidden", "A.B", " LEAD"}) {
      root_.write("THREADS", name, {{"MAX SLEEP TIME", "100"}});
    }
  }
  const std::vector<std::string> skipped_ = {" LEAD", "#MAIN#", ".hidden", "A.B", "MAIN~"};

  support::ConfigurationRoot root_;
};

TEST_F(SkippedFilesTest, TheCursorWalksOnlyValidNamesAndNamesTheOthers) {
  Configuration& store = Configuration::config();
  std::vector<std::string> walked;
  Configuration::Cursor cursor(KeyLocation("THREADS", "", ""));
  for (; cursor; ++cursor) walked.push_back(store.applicationOrKeyAt(cursor));
  EXPECT_EQ(std::vector<std::string>{"MAIN"}, walked);
  EXPECT_EQ(skipped_, cursor.skippedFiles());
  EXPECT_EQ(1u, store.numberOfApplications(KeyLocation("THREADS", "", "")));
  EXPECT_FALSE(store.hasApplication(KeyLocation("THREADS", "MAIN~", "")));
  // A cursor over keys has no files to report.
  EXPECT_TRUE(Configuration::Cursor(KeyLocation("THREADS", "MAIN", "")).skippedFiles().empty());
}

TEST_F(SkippedFilesTest, ARereadReportsTheFilesAsTheyAreNow) {
  Configuration& store = Configuration::config();
  const KeyLocation threads("THREADS", "", "");
  EXPECT_EQ(skipped_, Configuration::Cursor(threads).skippedFiles());
  // The backup is tidied up and a new lock file appears while the program runs.
  std::filesystem::remove(root_.file("THREADS/MAIN~"));
  root_.write("THREADS", "#SLOW#", {{"MAX SLEEP TIME", "1"}});
  EXPECT_EQ(skipped_, Configuration::Cursor(threads).skippedFiles());  // not reread yet
  store.reloadProfile(threads);
  EXPECT_EQ((std::vector<std::string>{" LEAD", "#MAIN#", "#SLOW#", ".hidden", "A.B"}),
            Configuration::Cursor(threads).skippedFiles());
}

TEST_F(SkippedFilesTest, TheProfileItselfLeavesTheFilesOut) {
  const Profile profile(root_.file("THREADS"));
  EXPECT_EQ(1u, profile.numberOfApplications());
  EXPECT_TRUE(profile.hasApplication("MAIN"));
  EXPECT_EQ(skipped_, profile.skippedFiles());
}

}  // namespace
}  // namespace Application
