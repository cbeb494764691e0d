#include "configuration/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/Errors.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace Application {
namespace {

using support::errorOf;
using support::readFile;
using support::writeFile;

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ProfileTest : public ::testing::Test {
 protected:
  std::string profilePath() const { return dir_.file("PROFILE"); }
  std::string appFile(const std::string& name) const { return profilePath() + "/" + name; }
  // Writes one application file before the profile is opened.
  void givenFile(const std::string& name, const std::string& contents) {
    std::filesystem::create_directories(profilePath());
    writeFile(appFile(name), contents);
  }

  support::TempDir dir_;
};

TEST_F(ProfileTest, ReadsEachLineByTheLineRules) {
  givenFile("APP",
            "KEY=VALUE\r\n"
            "A = B = C\r\n"
            "URL = ftp://user:secret@host:2121/dir/sub\r\n"
            "P = x //note\r\n"
            "   // a comment line\r\n"
            "\r\n"
            " \t \n"
            "THREAD NAME =  WORKER 1 \t\r\n"
            "= no key\n"
            "K //c = v\n"
            "E =\n"
            "Q = a//b // c // d");
  Profile profile(profilePath());
  struct Case {
    const char* key;
    const char* value;
    const char* comment;
  };
  const Case cases[] = {
      {"KEY", "VALUE", ""},
      {"A", "B = C", ""},  // only the first "=" splits
      {"URL", "ftp://user:secret@host:2121/dir/sub", ""},
      {"P", "x", "note"},
      {"THREAD NAME", "WORKER 1", ""},
      {"", "no key", ""},
      {"K //c", "v", ""},  // a marker before the "=" belongs to the key
      {"E", "", ""},
      {"Q", "a//b", "c // d"},  // the first " //" is the marker
  };
  EXPECT_EQ(std::size(cases), profile.numberOfKeys("APP"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(profile.hasKey("APP", c.key));
    EXPECT_EQ(c.value, profile.keyValue("APP", c.key));
    EXPECT_EQ(c.comment, profile.comment("APP", c.key));
  }
}

TEST_F(ProfileTest, WritesSortedLinesThatReadBackUnchanged) {
  givenFile("APP", "// dropped at the next write\r\n\r\nP = x //note\r\nURL=ftp://h/d\r\n");
  {
    Profile profile(profilePath());
    profile.addOrReplaceKey("APP", "abc", "1")
        .addOrReplaceKey("APP", "Abc", "2", "second")
        .addOrReplaceKey("APP", "B", "3")
        .addOrReplaceKey("APP", "a", "4");
  }
  const std::string expected =
      "Abc = 2 // second\r\n"
      "B = 3\r\n"
      "P = x // note\r\n"
      "URL = ftp://h/d\r\n"
      "a = 4\r\n"
      "abc = 1\r\n";
  EXPECT_EQ(expected, readFile(appFile("APP")));
  for (int round = 0; round < 3; ++round) {  // any number of rewrites changes nothing
    Profile profile(profilePath());
    EXPECT_EQ("x", profile.keyValue("APP", "P"));
    EXPECT_EQ("note", profile.comment("APP", "P"));
    profile.addOrReplaceKey("APP", "B", "3");
    EXPECT_EQ(expected, readFile(appFile("APP")));
  }
}

// Lines edited by hand into forms the setters refuse: a key holding " //", a value
// beginning with "//". Rewriting the file (as a change of any other key does) keeps them.
TEST_F(ProfileTest, HandEditedKeysAndValuesTheSettersRefuseSurviveRewrites) {
  givenFile("APP", "A // B = 1 // one\nC =//x\nD = 2\n");
  for (int round = 0; round < 3; ++round) {
    Profile profile(profilePath());
    EXPECT_EQ("1", profile.keyValue("APP", "A // B"));
    EXPECT_EQ("one", profile.comment("APP", "A // B"));
    EXPECT_EQ("//x", profile.keyValue("APP", "C"));
    EXPECT_EQ("", profile.comment("APP", "C"));
    profile.addOrReplaceKey("APP", "D", std::to_string(round));
  }
  EXPECT_EQ("A // B = 1 // one\r\nC =//x\r\nD = 2\r\n", readFile(appFile("APP")));
}

TEST_F(ProfileTest, CommentIsReplacedOnlyWhenGiven) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "K", "1", "first");
  profile.addOrReplaceKey("APP", "K", "2");
  EXPECT_EQ("first", profile.comment("APP", "K"));
  profile.addOrReplaceKey("APP", "K", "3", "");
  EXPECT_EQ("", profile.comment("APP", "K"));
  EXPECT_EQ("K = 3\r\n", readFile(appFile("APP")));
}

TEST_F(ProfileTest, ApplicationNamesIgnoreCaseAndKeysDoNot) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("main", "Key", "1");
  profile.addOrReplaceKey("Main", "KEY", "2");
  EXPECT_EQ(1u, profile.numberOfApplications());
  EXPECT_TRUE(profile.hasApplication("MAIN"));
  EXPECT_EQ(2u, profile.numberOfKeys("mAiN"));
  EXPECT_EQ("1", profile.keyValue("MAIN", "Key"));
  EXPECT_EQ("2", profile.keyValue("main", "KEY"));
  EXPECT_FALSE(profile.hasKey("MAIN", "key"));
  EXPECT_EQ(std::vector<std::string>{"MAIN"}, filesIn(profilePath()));  // upper-cased name
}

TEST_F(ProfileTest, FilesWithADotAreNotApplications) {
  givenFile("notes.txt", "not = read\r\n");
  givenFile("A.$$$", "words without equals\r\n");
  std::filesystem::create_directories(appFile("SUB"));
  Profile profile(profilePath());
  EXPECT_EQ(0u, profile.numberOfApplications());

  profile.addOrReplaceKey("X.Y", "K", "V");
  EXPECT_TRUE(profile.hasApplication("X.Y"));
  EXPECT_EQ("K = V\r\n", readFile(appFile("X.Y")));
  profile.invalidateCache();
  EXPECT_FALSE(profile.hasApplication("X.Y"));  // written, not found again
}

TEST_F(ProfileTest, AddApplicationCreatesAnEmptyFileOnlyWhenNew) {
  Profile profile(profilePath());
  profile.addApplication("lower");
  EXPECT_EQ(std::vector<std::string>{"lower"}, filesIn(profilePath()));  // name as given
  EXPECT_EQ("", readFile(appFile("lower")));
  profile.addOrReplaceKey("LOWER", "K", "V");
  profile.addApplication("LOWER");
  EXPECT_EQ("K = V\r\n", readFile(appFile("lower")));
  EXPECT_EQ(1u, profile.numberOfKeys("lower"));
}

TEST_F(ProfileTest, CreatesAMissingProfileDirectoryWithItsParents) {
  const std::string nested = dir_.file("A/B/C");
  Profile profile(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(nested, profile.name());
  EXPECT_EQ(0u, profile.numberOfApplications());
}

TEST_F(ProfileTest, MissingApplicationsAndKeysRaiseTheirMessages) {
  givenFile("APP", "K = V\r\n");
  Profile profile(profilePath());
  const std::string noApp =
      "Profile::application(): Application nope does'nt exist in profile " + profilePath();
  EXPECT_FALSE(profile.hasKey("nope", "K"));
  EXPECT_EQ(noApp, errorOf([&] { profile.keyValue("nope", "K"); }));
  EXPECT_EQ(noApp, errorOf([&] { profile.integerKeyValue("nope", "K"); }));
  EXPECT_EQ(noApp, errorOf([&] { profile.comment("nope", "K"); }));
  EXPECT_EQ(noApp, errorOf([&] { profile.deleteKey("nope", "K"); }));
  EXPECT_EQ(noApp, errorOf([&] { profile.numberOfKeys("nope"); }));
  EXPECT_EQ(noApp, errorOf([&] { profile.application("nope"); }));

  const std::string noKey = "Profile::Application::keyValue(): Key X doesn't exist in application " +
                            appFile("APP");
  EXPECT_EQ(noKey, errorOf([&] { profile.keyValue("APP", "X"); }));
  EXPECT_EQ(noKey, errorOf([&] { profile.comment("APP", "X"); }));
  EXPECT_EQ("Profile::Application::deleteKey(..) : Key X doesn't exist in application " +
                appFile("APP"),
            errorOf([&] { profile.deleteKey("APP", "X"); }));
  EXPECT_EQ("Profile::deleteApplication(): Application nope does'nt exist in profile " +
                profilePath(),
            errorOf([&] { profile.deleteApplication("nope"); }));
  EXPECT_EQ("Profile::renameApplication(): Application nope does'nt exist in profile " +
                profilePath(),
            errorOf([&] { profile.renameApplication("nope", "NEW"); }));
  EXPECT_EQ("Profile::copyApplication(): Application nope does'nt exist in profile " +
                profilePath(),
            errorOf([&] { profile.copyApplication("nope", "NEW"); }));
}

TEST_F(ProfileTest, DeletingTheLastKeyLeavesAnEmptyFile) {
  givenFile("APP", "K = V\r\n");
  Profile profile(profilePath());
  profile.deleteKey("APP", "K");
  EXPECT_TRUE(profile.hasApplication("APP"));
  EXPECT_EQ("", readFile(appFile("APP")));
}

TEST_F(ProfileTest, IntegerValuesReadLikeAtoi) {
  givenFile("APP", "A = 42abc\r\nB = -7\r\nC = x1\r\nD = +12\r\n");
  Profile profile(profilePath());
  EXPECT_EQ(42, profile.integerKeyValue("APP", "A"));
  EXPECT_EQ(-7, profile.integerKeyValue("APP", "B"));
  EXPECT_EQ(0, profile.integerKeyValue("APP", "C"));
  EXPECT_EQ(12, profile.integerKeyValue("APP", "D"));
}

TEST_F(ProfileTest, OptimizeDropsWhatEqualsTheDefaultsByteForByte) {
  givenFile("DEFAULT", "X = YES\r\nY = YES\r\n");
  givenFile("APP", "X = YES // same value\r\nY = Yes\r\nZ = 1\r\n");
  givenFile("OTHER", "X = YES\r\n");
  Profile profile(profilePath());
  profile.optimize();
  EXPECT_EQ("Y = Yes\r\nZ = 1\r\n", readFile(appFile("APP")));
  EXPECT_EQ("", readFile(appFile("OTHER")));
  EXPECT_EQ("X = YES\r\nY = YES\r\n", readFile(appFile("DEFAULT")));
  EXPECT_FALSE(profile.hasKey("APP", "X"));
}

TEST_F(ProfileTest, OptimizeWithoutDefaultsDoesNothing) {
  givenFile("APP", "// kept, as nothing is written\r\nX = YES\r\n");
  Profile profile(profilePath());
  profile.optimize();
  EXPECT_EQ("// kept, as nothing is written\r\nX = YES\r\n", readFile(appFile("APP")));
}

TEST_F(ProfileTest, BadFilesFailToOpenWithClearErrorsAndStayUnchanged) {
  struct Case {
    const char* name;
    std::string contents;
    std::string expected;  // the message, or its beginning when it ends with "..."
  };
  const std::string app = appFile("APP");
  const Case cases[] = {
      {"no equals", "K = V\r\nwords without equals\r\n",
       "Profile::Application::load () : Invalid key format in application " + app},
      {"duplicate", "X = 1\r\nY = 2\r\nX = 3\r\n", "Key X already exist in application " + app},
      {"too long", "K = " + std::string(64 * 1024, 'v') + "\r\n",
       "line too long in application " + app + " (line 1 holds more than 65536 bytes)"},
      {"control byte", "K = V\r\nA = b\x01" "c\r\n",
       "application " + app + " holds bytes that are not text in line 2"},
      {"NUL byte", std::string("A = b\0c\r\n", 9),
       "application " + app + " holds bytes that are not text in line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    givenFile("APP", c.contents);
    EXPECT_EQ(c.expected, errorOf([&] { Profile profile(profilePath()); }));
    EXPECT_EQ(c.contents, readFile(app));
  }
}

TEST_F(ProfileTest, ALineExactlyAtTheLengthLimitIsWrittenAndRead) {
  // 65536 bytes before the line feed: "K = ", the value and the carriage return.
  const std::string value(64 * 1024 - 5, 'v');
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "K", value);
  EXPECT_EQ(64u * 1024 + 1, readFile(appFile("APP")).size());
  Profile reread(profilePath());
  EXPECT_EQ(value, reread.keyValue("APP", "K"));
  EXPECT_THROW(profile.addOrReplaceKey("APP", "K", value + "v"), std::runtime_error);
}

TEST_F(ProfileTest, AProfilePathThatIsAFileFailsWithTheOsError) {
  writeFile(profilePath(), "a file, not a directory");
  EXPECT_THROW(Profile profile(profilePath()), std::system_error);
}

TEST_F(ProfileTest, AnUnreadableFileFailsWithTheOsError) {
  givenFile("APP", "K = V\r\n");
  std::filesystem::permissions(appFile("APP"), std::filesystem::perms::none);
  if (std::ifstream(appFile("APP")).is_open()) {
    GTEST_SKIP() << "this user reads files without read permission (root)";
  }
  EXPECT_THROW(Profile profile(profilePath()), std::system_error);
}

// Entries that would not read back as written are refused before anything changes.
TEST_F(ProfileTest, RefusesEntriesThatCannotRoundTrip) {
  givenFile("APP", "K = old // kept\r\n");
  Profile profile(profilePath());
  struct Case {
    std::string key;
    std::string value;
    const char* comment;
  };
  const Case cases[] = {
      {"A\nB", "v", nullptr},
      {"A\rB", "v", nullptr},
      {std::string("A\0B", 3), "v", nullptr},
      {"A\x02", "v", nullptr},
      {"A=B", "v", nullptr},
      {"//A", "v", nullptr},
      {"A //B", "v", nullptr},
      {" A", "v", nullptr},
      {"A\t", "v", nullptr},
      {"A", "x // y", nullptr},
      {"A", "//x", nullptr},
      {"A", "x\r\nB = y", nullptr},
      {"A", std::string("x\0y", 3), nullptr},
      {"A", "v", "note\nB = y"},
      {"A", "v", "bell\x07"},
      {"A", std::string(64 * 1024, 'v'), nullptr},
      {"K", "new //", nullptr},  // an existing key keeps its value
      {"K", "new", "two\r\nlines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key) + " = " + testing::PrintToString(c.value));
    const std::string message =
        errorOf([&] { profile.addOrReplaceKey("APP", c.key, c.value, c.comment); });
    EXPECT_EQ(0u, message.find("cannot store key ")) << message;
    EXPECT_EQ("K = old // kept\r\n", readFile(appFile("APP")));
    EXPECT_EQ(1u, profile.numberOfKeys("APP"));
    EXPECT_EQ("old", profile.keyValue("APP", "K"));
    EXPECT_EQ("kept", profile.comment("APP", "K"));
  }
  // Nothing is created for an application that does not exist yet.
  EXPECT_THROW(profile.addOrReplaceKey("NEW", "A=B", "v"), std::runtime_error);
  EXPECT_FALSE(profile.hasApplication("NEW"));
  EXPECT_EQ(std::vector<std::string>{"APP"}, filesIn(profilePath()));
}

TEST_F(ProfileTest, AcceptsTheFormsThatDoRoundTrip) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "THREAD NAME", "ftp://u:p@h:21/a//b", "note // with marker")
      .addOrReplaceKey("APP", "", "a /b/ c")
      .addOrReplaceKey("APP", "T", "tab\tinside", "x = y");
  Profile reread(profilePath());
  EXPECT_EQ("ftp://u:p@h:21/a//b", reread.keyValue("APP", "THREAD NAME"));
  EXPECT_EQ("note // with marker", reread.comment("APP", "THREAD NAME"));
  EXPECT_EQ("a /b/ c", reread.keyValue("APP", ""));
  EXPECT_EQ("tab\tinside", reread.keyValue("APP", "T"));
  EXPECT_EQ("x = y", reread.comment("APP", "T"));
}

TEST_F(ProfileTest, RefusesApplicationNamesThatAreNotPlainFileNames) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "K", "V");
  const std::string names[] = {"", ".", "..", "../ESCAPE", "A/B", "A\\B", std::string("A\0B", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_EQ(0u, errorOf([&] { profile.addApplication(name); }).find("invalid application name"));
    EXPECT_EQ(0u,
              errorOf([&] { profile.addOrReplaceKey(name, "K", "V"); }).find("invalid application"));
    EXPECT_EQ(0u, errorOf([&] { profile.renameApplication("APP", name); }).find("invalid"));
    EXPECT_EQ(0u, errorOf([&] { profile.copyApplication("APP", name); }).find("invalid"));
  }
  EXPECT_EQ(std::vector<std::string>{"APP"}, filesIn(profilePath()));
  EXPECT_EQ(std::vector<std::string>{"PROFILE"}, filesIn(dir_.path()));
  EXPECT_EQ(1u, profile.numberOfApplications());
}

TEST_F(ProfileTest, WritesLeaveNoTemporaryFileBehind) {
  Profile profile(profilePath());
  profile.addApplication("EMPTY");
  profile.addOrReplaceKey("APP", "K", "V").addOrReplaceKey("APP", "L", "W");
  profile.deleteKey("APP", "K");
  profile.copyApplication("APP", "copy");
  profile.renameApplication("EMPTY", "moved");
  EXPECT_EQ((std::vector<std::string>{"APP", "COPY", "MOVED"}), filesIn(profilePath()));
  EXPECT_EQ("L = W\r\n", readFile(appFile("APP")));
}

TEST_F(ProfileTest, AFailingMoveKeepsTheTemporaryFileAndTheStateInMemory) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "K", "old");
  // A directory where the file is makes the move over it fail, also on the retry.
  std::filesystem::remove(appFile("APP"));
  std::filesystem::create_directories(appFile("APP") + "/occupied");
  EXPECT_THROW(profile.addOrReplaceKey("APP", "K", "new"), std::system_error);
  EXPECT_EQ("old", profile.keyValue("APP", "K"));
  EXPECT_EQ("K = new\r\n", readFile(appFile("APP.$$$")));
  EXPECT_THROW(profile.addOrReplaceKey("APP", "L", "added"), std::system_error);
  EXPECT_FALSE(profile.hasKey("APP", "L"));
  EXPECT_THROW(profile.deleteKey("APP", "K"), std::system_error);
  EXPECT_TRUE(profile.hasKey("APP", "K"));
}

TEST_F(ProfileTest, AFailingWriteLeavesTheOldFile) {
  Profile profile(profilePath());
  profile.addOrReplaceKey("APP", "K", "old");
  std::filesystem::create_directories(appFile("APP.$$$"));  // the temporary file cannot be made
  EXPECT_THROW(profile.addOrReplaceKey("APP", "K", "new"), std::system_error);
  EXPECT_EQ("K = old\r\n", readFile(appFile("APP")));
  EXPECT_EQ("old", profile.keyValue("APP", "K"));
}

TEST_F(ProfileTest, RenameMovesTheFileToTheUpperCasedName) {
  givenFile("OLD", "K = V\r\n");
  Profile profile(profilePath());
  profile.renameApplication("old", "new");
  EXPECT_FALSE(profile.hasApplication("OLD"));
  EXPECT_EQ("V", profile.keyValue("NEW", "K"));
  EXPECT_EQ(appFile("NEW"), profile.application("new").name());
  EXPECT_EQ(std::vector<std::string>{"NEW"}, filesIn(profilePath()));
}

TEST_F(ProfileTest, RenameOntoAnExistingFileFailsAndKeepsTheApplication) {
  givenFile("A", "K = 1\r\n");
  givenFile("B", "K = 2\r\n");
  Profile profile(profilePath());
  EXPECT_THROW(profile.renameApplication("A", "b"), std::system_error);
  EXPECT_EQ("1", profile.keyValue("A", "K"));
  EXPECT_EQ("2", profile.keyValue("B", "K"));
  EXPECT_EQ("K = 2\r\n", readFile(appFile("B")));
}

TEST_F(ProfileTest, CopyReplacesTheTargetFileAndApplication) {
  givenFile("A", "K = 1 // c\r\n");
  givenFile("B", "OTHER = 2\r\n");
  Profile profile(profilePath());
  profile.copyApplication("a", "b");
  EXPECT_EQ("K = 1 // c\r\n", readFile(appFile("B")));
  EXPECT_FALSE(profile.hasKey("B", "OTHER"));
  EXPECT_EQ("1", profile.keyValue("B", "K"));
  profile.copyApplication("A", "a");  // onto itself: nothing lost
  EXPECT_EQ("K = 1 // c\r\n", readFile(appFile("A")));
  EXPECT_EQ("1", profile.keyValue("A", "K"));
}

TEST_F(ProfileTest, DeleteApplicationRemovesItsFile) {
  givenFile("A", "K = 1\r\n");
  Profile profile(profilePath());
  profile.deleteApplication("a");
  EXPECT_FALSE(profile.hasApplication("A"));
  EXPECT_TRUE(filesIn(profilePath()).empty());
}

TEST_F(ProfileTest, InvalidateCacheRereadsAndKeepsTheOldStateWhenThatFails) {
  givenFile("A", "K = 1\r\n");
  Profile profile(profilePath());
  writeFile(appFile("A"), "K = 2\r\n");
  EXPECT_EQ("1", profile.keyValue("A", "K"));  // served from memory
  profile.invalidateCache();
  EXPECT_EQ("2", profile.keyValue("A", "K"));
  writeFile(appFile("B"), "broken\r\n");
  EXPECT_THROW(profile.invalidateCache(), std::runtime_error);
  EXPECT_EQ("2", profile.keyValue("A", "K"));
  EXPECT_FALSE(profile.hasApplication("B"));
}

}  // namespace
}  // namespace Application
