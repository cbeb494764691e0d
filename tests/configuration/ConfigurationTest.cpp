/*
 * Exercises the configuration store against real files: what it writes is compared with the bytes
 * on disk, and files placed on disk are read through it. A profile is a directory, an application
 * a file in it, and a key one line of that file, ended by CR LF. An open profile is answered from
 * memory, so a test that changes its files from outside has to reload, close or destroy before it
 * can see the change. Reading a key substitutes references to other keys, within bounds on depth,
 * number and size. Many errors are compared word for word, so changing a message breaks tests
 * here.
 */
#include "configuration/Configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/ConfigurationRoot.h"
#include "support/CurrentDirectory.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace Application {
namespace {

using support::errorOf;
using support::readFile;
using support::writeFile;

class ConfigurationTest : public ::testing::Test {
 protected:
  // Asks for the instance at each call, because some tests destroy it and go on with a new one.
  static Configuration& store() { return Configuration::config(); }
  static KeyLocation at(const std::string& application, const std::string& key) {
    return KeyLocation("PROFILE", application, key);
  }

  support::ConfigurationRoot root_;
};

TEST_F(ConfigurationTest, FirstUseOfANestedLocationCreatesItsDirectories) {
  const KeyLocation location("SERVER/TASKS", "PURGER", "PATH");
  // Merely asking for a key opens the profile, and that is enough to create the missing
  // directories.
  EXPECT_FALSE(store().hasKey(location));
  EXPECT_TRUE(std::filesystem::is_directory(root_.file("SERVER/TASKS")));
  store().addOrReplaceKey(location, std::string("/data"));
  EXPECT_EQ("PATH = /data\r\n", readFile(root_.file("SERVER/TASKS/PURGER")));
  // A profile written for Windows names the same directory.
  EXPECT_EQ("/data", store().keyValue(KeyLocation("SERVER\\TASKS", "purger", "PATH")));
}

TEST_F(ConfigurationTest, SubstitutesReferences) {
  // Written before the store first uses the profile; a file added later would go unseen until a
  // reload.
  root_.writeText("PROFILE", "DIRS",
                  "ROOT = D:\\data\r\n"
                  "LOGS = <ROOT>\\logs\r\n"
                  "OTHER = <PATHS\\ROOT>\r\n"
                  "SLASH = <paths/ROOT>/x\r\n"
                  "NESTED = <LOGS>\\today\r\n"
                  "TWO = <ROOT>+<PATHS\\ROOT>\r\n"
                  "LONE = a<b\r\n"
                  "BACKWARDS = x>y<ROOT>\r\n"
                  "ONECHAR = <A>rest<ROOT>\r\n"
                  "EMPTY = <>\r\n");
  root_.writeText("PROFILE", "PATHS", "ROOT = /srv\r\n");
  struct Case {
    const char* key;
    const char* value;
  };
  // NESTED takes two rounds: LOGS gives "<ROOT>\logs", ROOT then gives "D:\data\logs", and
  // "\today" is appended. In ONECHAR and EMPTY the brackets hold fewer than two characters, which
  // is no reference, and scanning stops there: the valid <ROOT> after <A> stays as text.
  const Case cases[] = {
      {"LOGS", "D:\\data\\logs"},
      {"OTHER", "/srv"},
      {"SLASH", "/srv/x"},  // "/" separates application and key too
      {"NESTED", "D:\\data\\logs\\today"},
      {"TWO", "D:\\data+/srv"},
      {"LONE", "a<b"},
      {"BACKWARDS", "x>y<ROOT>"},  // a ">" before the first "<" ends the substitution
      {"ONECHAR", "<A>rest<ROOT>"},
      {"EMPTY", "<>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.value, store().keyValue(at("DIRS", c.key)));
  }
}

TEST_F(ConfigurationTest, AReferenceToAMissingKeyRaisesTheMissingKeyError) {
  root_.writeText("PROFILE", "DIRS", "BAD = <NOPE>\r\nBADAPP = <NOAPP\\ROOT>\r\n");
  // The error names the key that is missing, NOPE, not the key BAD that was asked for.
  EXPECT_EQ("Profile::Application::keyValue(): Key NOPE doesn't exist in application " +
                root_.file("PROFILE/DIRS"),
            errorOf([&] { store().keyValue(at("DIRS", "BAD")); }));
  EXPECT_EQ("Profile::application(): Application NOAPP does'nt exist in profile " +
                root_.file("PROFILE"),
            errorOf([&] { store().keyValue(at("DIRS", "BADAPP")); }));
}

TEST_F(ConfigurationTest, ReferenceLoopsEndWithAClearError) {
  root_.writeText("PROFILE", "A",
                  "SELF = x<SELF>\r\n"
                  "ONE = <TWO>\r\n"
                  "TWO = <ONE>\r\n"
                  "CROSS = <B/BACK>\r\n");
  // The lower-case "a" must count as application A, or the way back to CROSS would not be
  // recognised as a loop.
  root_.writeText("PROFILE", "B", "BACK = <a\\CROSS>\r\n");
  struct Case {
    const char* key;
    const char* message;
  };
  // The message names the key at which the loop closes, spelt as in the reference that leads back
  // to it. CROSS goes to BACK in B and returns through "a\CROSS", hence "application a".
  const Case cases[] = {
      {"SELF", "cannot read key SELF of application A in profile PROFILE: its references lead "
               "back to it"},
      {"ONE", "cannot read key ONE of application A in profile PROFILE: its references lead "
              "back to it"},
      {"CROSS", "cannot read key CROSS of application a in profile PROFILE: its references "
                "lead back to it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.message, errorOf([&] { store().keyValue(at("A", c.key)); }));
  }
}

TEST_F(ConfigurationTest, ReferenceChainsAreBoundedInDepthAndCount) {
  std::string chain;
  for (int i = 0; i < 70; ++i) {
    // K0 refers to K1 and so on up to K69, which refers to K70: 70 references in a row, more than
    // the depth allowed.
    chain += "K" + std::to_string(i) + " = <K" + std::to_string(i + 1) + ">\r\n";
  }
  chain += "K70 = end\r\n";
  // Every level doubles the work: 2^14 references without any loop.
  for (int i = 0; i < 14; ++i) {
    chain += "W" + std::to_string(i) + " = <W" + std::to_string(i + 1) + "><W" +
             std::to_string(i + 1) + ">\r\n";
  }
  chain += "W14 = w\r\n";
  root_.writeText("PROFILE", "DEEP", chain);
  EXPECT_EQ("end", store().keyValue(at("DEEP", "K10")));  // 60 levels
  // K0 to K63 make up the 64 levels allowed, so K64 is the first key refused, and it is the one
  // named.
  EXPECT_EQ(
      "cannot read key K64 of application DEEP in profile PROFILE: references nested more "
      "than 64 deep",
      errorOf([&] { store().keyValue(at("DEEP", "K0")); }));
  // Ten levels of doubling give 2^10 = 1024 letters, for 2 + 4 + ... + 1024 = 2046 references,
  // still within the limit of 4096.
  EXPECT_EQ(std::string(1024, 'w'), store().keyValue(at("DEEP", "W4")));
  // From W0 the 14 levels would need 32766 references. Neither the depth nor the 16384 bytes of
  // the result would stop this, only the count does.
  EXPECT_NE(std::string::npos,
            errorOf([&] { store().keyValue(at("DEEP", "W0")); })
                .find(": more than 4096 references to substitute"));
}

TEST_F(ConfigurationTest, TypedReadersGoThroughTheSubstitution) {
  // The helper keys have names of at least two characters, because a single one in brackets is not
  // taken as a reference.
  root_.writeText(
      "PROFILE", "APP",
      "NUM = -42x\r\nREF = <NUM>\r\nHEX = 1f\r\nNUL = <NU>\r\nNU = null\r\nBIG = 99999999999\r\n");
  // REF yields "-42x" and the conversion stops at the first character that is no digit.
  EXPECT_EQ(-42, store().integerKeyValue(at("APP", "REF")));
  EXPECT_EQ(31ul, store().hexKeyValue(at("APP", "HEX")));
  EXPECT_TRUE(store().isNullValue(at("APP", "NUL")));
  EXPECT_FALSE(store().isNullValue(at("APP", "NUM")));
  // A number too large for an int is cut to the largest int instead of wrapping round.
  EXPECT_EQ(2147483647, store().integerKeyValue(at("APP", "BIG")));
}

TEST_F(ConfigurationTest, PositiveValues) {
  // Of these values only "1", "Y" and "YES", in either case, count as positive. Other usual
  // spellings such as TRUE and ON do not, and an empty value is simply not positive, without an
  // error.
  const struct {
    const char* value;
    bool positive;
  } cases[] = {{"yes", true}, {"Y", true},  {"y", true},   {"1", true},  {"YeS", true},
               {"TRUE", false}, {"ON", false}, {"2", false}, {"NO", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    store().addOrReplaceKey(at("APP", "FLAG"), c.value);
    EXPECT_EQ(c.positive, store().isPositiveValue(at("APP", "FLAG")));
  }
}

TEST_F(ConfigurationTest, FlagsAreWrittenAsYesOrNo) {
  store().addOrReplaceKey(at("APP", "ON"), true, "a flag");
  store().addOrReplaceKey(at("APP", "OFF"), false);
  // A char pointer converts to bool more readily than to std::string, so a literal needs handling
  // of its own; taken as a flag, this one would be written as YES.
  store().addOrReplaceKey(at("APP", "TEXT"), "NO");  // a literal stays text
  // The file lists its keys by name, not in the order they were added.
  EXPECT_EQ("OFF = NO\r\nON = YES // a flag\r\nTEXT = NO\r\n", readFile(root_.file("PROFILE/APP")));
  EXPECT_EQ("a flag", store().comment(at("APP", "ON")));
}

TEST_F(ConfigurationTest, RemoveKeyDeletesTheApplicationWithItsLastKey) {
  store().addOrReplaceKey(at("APP", "A"), std::string("1"));
  store().addOrReplaceKey(at("APP", "B"), std::string("2"));
  store().removeKey(at("APP", "A"));
  EXPECT_EQ("B = 2\r\n", readFile(root_.file("PROFILE/APP")));
  // Removing a key or an application that does not exist is no error and leaves the rest as it
  // was.
  store().removeKey(at("APP", "MISSING"));
  store().removeKey(at("NOAPP", "A"));
  EXPECT_TRUE(store().hasApplication(at("APP", "")));
  // B is the last key, so the application and its file go with it, although the name is given in
  // lower case.
  store().removeKey(at("app", "B"));
  EXPECT_FALSE(store().hasApplication(at("APP", "")));
  EXPECT_FALSE(std::filesystem::exists(root_.file("PROFILE/APP")));
}

TEST_F(ConfigurationTest, RemoveApplicationAndProfile) {
  store().addOrReplaceKey(at("APP", "A"), std::string("1"));
  // An application added without keys stays; only the removal of a last key deletes one.
  store().addApplication(at("OTHER", ""));
  store().addOrReplaceKey(KeyLocation("PROFILE/SUB", "X", "K"), std::string("v"));
  store().removeApplication(at("APP", ""));
  store().removeApplication(at("MISSING", ""));
  EXPECT_FALSE(std::filesystem::exists(root_.file("PROFILE/APP")));
  // Only OTHER is left: the subdirectory SUB is a profile, not an application.
  EXPECT_EQ(1u, store().numberOfApplications(at("", "")));

  // A profile that was never opened can be removed without an error.
  store().removeProfile(KeyLocation("NOT OPEN", "", ""));
  store().removeProfile(at("", ""));
  EXPECT_FALSE(std::filesystem::exists(root_.file("PROFILE")));
  // The open sub-profile went with it: its next use starts from an empty directory.
  EXPECT_FALSE(store().hasKey(KeyLocation("PROFILE/SUB", "X", "K")));
  EXPECT_EQ(0u, store().numberOfApplications(at("", "")));
}

TEST_F(ConfigurationTest, RenameAndCopyNeedAnExistingApplication) {
  store().addOrReplaceKey(at("APP", "K"), std::string("v"));
  // Unlike the removals, renaming and copying raise an error when the source is missing.
  EXPECT_EQ("ERROR: Configuration::renameApplication(): Application NOPE  does not exist in "
            "profile PROFILE",
            errorOf([&] { store().renameApplication(at("NOPE", ""), "X"); }));
  EXPECT_EQ("ERROR: Configuration::copyApplication(): Application NOPE  does not exist in "
            "profile PROFILE",
            errorOf([&] { store().copyApplication(at("NOPE", ""), "X"); }));
  // New names are stored in upper case, however they are given.
  store().copyApplication(at("APP", ""), "copy");
  store().renameApplication(at("APP", ""), "Moved");
  EXPECT_EQ("v", store().keyValue(at("COPY", "K")));
  EXPECT_EQ("v", store().keyValue(at("MOVED", "K")));
  EXPECT_FALSE(store().hasApplication(at("APP", "")));
  EXPECT_TRUE(std::filesystem::exists(root_.file("PROFILE/MOVED")));
  // An application name becomes a file name, so one that leads out of the profile's directory is
  // refused. find() giving 0 means that the error begins with this text.
  EXPECT_EQ(0u, errorOf([&] { store().renameApplication(at("COPY", ""), "../UP"); })
                    .find("invalid application name"));
}

TEST_F(ConfigurationTest, CountsKeysAndNumericApplications) {
  EXPECT_EQ("Configuration::numberOfKeys(): Application: NOPE not found in profile PROFILE",
            errorOf([&] { store().numberOfKeys(at("NOPE", "")); }));
  // With no application 0 there is no last number to give, and the largest unsigned long stands
  // for that.
  EXPECT_EQ(~0ul, store().numberOfNumericApplications(at("", "")));
  for (const char* name : {"0", "1", "3"}) store().addApplication(at(name, ""));
  store()
      .addOrReplaceKey(at("1", "A"), std::string("x"))
      .addOrReplaceKey(at("1", "B"), std::string("y"));
  // This is the highest number of the unbroken run from 0, not a count: 0 and 1 are there, 2 is
  // missing, so the result is 1.
  EXPECT_EQ(1ul, store().numberOfNumericApplications(at("", "")));
  EXPECT_EQ(2u, store().numberOfKeys(at("1", "")));
  EXPECT_EQ(3u, store().numberOfApplications(at("", "")));
}

TEST_F(ConfigurationTest, AProfileThatCannotBeReadIsRetriedAtEachUse) {
  root_.writeText("PROFILE", "GOOD", "K = 1\r\n");
  root_.writeText("PROFILE", "BAD", "no equals sign\r\n");
  const std::string message = "Profile::Application::load () : Invalid key format in application " +
                              root_.file("PROFILE/BAD");
  // One malformed file fails the whole profile, so even a key of GOOD cannot be read, and the
  // error names BAD.
  EXPECT_EQ(message, errorOf([&] { store().hasKey(at("GOOD", "K")); }));
  EXPECT_EQ(message, errorOf([&] { store().keyValue(at("GOOD", "K")); }));
  // The failed load leaves nothing in memory, so the repaired file is seen at the next use without
  // a reload.
  writeFile(root_.file("PROFILE/BAD"), "K = 2\r\n");
  EXPECT_EQ("2", store().keyValue(at("BAD", "K")));
}

TEST_F(ConfigurationTest, ReloadSeesOutsideChangesAndForgetsAProfileItCannotRead) {
  store().addOrReplaceKey(at("APP", "K"), std::string("1"));
  writeFile(root_.file("PROFILE/APP"), "K = 2\r\n");
  // The profile is in memory, so the change made on disk does not show yet.
  EXPECT_EQ("1", store().keyValue(at("APP", "K")));
  store().reloadProfile(at("", ""));
  EXPECT_EQ("2", store().keyValue(at("APP", "K")));
  // A key that appears twice makes the file unreadable.
  writeFile(root_.file("PROFILE/APP"), "K = 3\r\nK = 4\r\n");
  EXPECT_THROW(store().reloadProfile(at("", "")), std::runtime_error);
  // The value 2 from before the failed reload must not be served any longer; the profile is read
  // from disk again and fails again.
  EXPECT_THROW(store().keyValue(at("APP", "K")), std::runtime_error);  // not kept
  writeFile(root_.file("PROFILE/APP"), "K = 5\r\n");
  EXPECT_EQ("5", store().keyValue(at("APP", "K")));
}

TEST_F(ConfigurationTest, DestroyForgetsEverythingAndWritesNothing) {
  store().addOrReplaceKey(at("APP", "K"), std::string("1"));
  Configuration::destroy();
  // Changed after the instance has gone, so a 2 can only come from a new read, and a late write of
  // the old state would show as a 1.
  writeFile(root_.file("PROFILE/APP"), "K = 2\r\n");
  EXPECT_EQ("2", store().keyValue(at("APP", "K")));  // a new instance reads again
  EXPECT_EQ("K = 2\r\n", readFile(root_.file("PROFILE/APP")));
}

TEST_F(ConfigurationTest, CloseProfilesOptimizesWhenAsked) {
  // X has the same value in DEFAULT and in APP, which makes the one in APP redundant. Y is only in
  // APP and has to survive.
  root_.writeText("PROFILE", "DEFAULT", "X = 1\r\n");
  root_.writeText("PROFILE", "APP", "X = 1\r\nY = 2\r\n");
  EXPECT_TRUE(store().hasKey(at("APP", "X")));
  // Without the optimisation, closing leaves the file as it is, including the redundant X.
  store().closeProfiles(false);
  EXPECT_EQ("X = 1\r\nY = 2\r\n", readFile(root_.file("PROFILE/APP")));
  EXPECT_TRUE(store().hasKey(at("APP", "X")));  // opened again
  // The profile had to be opened again first; closing with optimisation now drops X from APP and
  // rewrites the file.
  store().closeProfiles(true);
  EXPECT_EQ("Y = 2\r\n", readFile(root_.file("PROFILE/APP")));
}

TEST_F(ConfigurationTest, ANewRootLeadsNamesToNewDirectories) {
  store().addOrReplaceKey(at("APP", "K"), std::string("old root"));
  support::TempDir other;
  Configuration::setConfigPath(other.path());
  // PROFILE is still known from the old root. Under the new one the same name means another
  // directory, so the old content must not answer.
  EXPECT_FALSE(store().hasKey(at("APP", "K")));
  store().addOrReplaceKey(at("APP", "K"), std::string("new root"));
  EXPECT_EQ("K = new root\r\n", readFile(other.file("PROFILE/APP")));
  EXPECT_EQ("K = old root\r\n", readFile(root_.file("PROFILE/APP")));
  // Back at the first root its own value is found, untouched by the write under the other one.
  Configuration::setConfigPath(root_.path());
  EXPECT_EQ("old root", store().keyValue(at("APP", "K")));
}

TEST_F(ConfigurationTest, TheMirrorHoldsTheRawValuesRead) {
  support::TempDir mirror;
  Configuration::setMirrorConfigPath(mirror.path());
  EXPECT_EQ(mirror.path(), Configuration::mirrorConfigPath());
  root_.writeText("PROFILE", "APP",
                  "AB = x // the target\r\nREF = <AB>/y // refers\r\nUNREAD = z\r\n");
  EXPECT_EQ("x/y", store().keyValue(at("app", "REF")));
  // Reading REF also reads AB on the way, so both are mirrored, as raw text with their comments.
  // UNREAD was not asked for and is absent.
  EXPECT_EQ("AB = x // the target\r\nREF = <AB>/y // refers\r\n",
            readFile(mirror.file("PROFILE/APP")));
  // Cursor values are neither substituted nor mirrored.
  root_.writeText("PROFILE", "OTHER", "K = <AB>\r\n");
  // PROFILE was opened before OTHER was written, so without a reload the application would not be
  // found.
  store().reloadProfile(at("", ""));
  Configuration::Cursor cursor(at("OTHER", ""));
  EXPECT_EQ("<AB>", store().valueAtCursor(cursor));
  EXPECT_FALSE(std::filesystem::exists(mirror.file("PROFILE/OTHER")));
}

TEST_F(ConfigurationTest, ResolvedValuesAreBoundedInSize) {
  // Every level doubles the one below it, from a leaf of 60000 bytes: K0 would be 120 MB.
  std::string text;
  for (int i = 0; i < 11; ++i) {
    const std::string below = "<K" + std::to_string(i + 1) + ">";
    text += "K" + std::to_string(i) + " = " + below + below + "\r\n";
  }
  text += "K11 = " + std::string(60000, 'v') + "\r\n";
  // Together 40000 + 25536 = 65536 bytes, so AT lies exactly on the bound, which is allowed, and
  // the "z" in OVER is one byte too many.
  text += "AA = " + std::string(40000, 'a') + "\r\nBB = " + std::string(25536, 'b') + "\r\n";
  text += "AT = <AA><BB>\r\nOVER = <AA><BB>z\r\n";
  root_.writeText("PROFILE", "BIG", text);
  const std::string tooLong =
      ": its value would be longer than 65536 bytes with its references substituted";
  EXPECT_EQ(65536u, store().keyValue(at("BIG", "AT")).size());
  EXPECT_EQ("cannot read key OVER of application BIG in profile PROFILE" + tooLong,
            errorOf([&] { store().keyValue(at("BIG", "OVER")); }));
  // The first level whose value passes the bound ends the read, before it is built.
  EXPECT_EQ("cannot read key K10 of application BIG in profile PROFILE" + tooLong,
            errorOf([&] { store().keyValue(at("BIG", "K0")); }));
}

TEST_F(ConfigurationTest, ErrorsShowOnlyABoundedPartOfNamesBuiltFromValues) {
  // A substituted value that begins with a lone "<" makes a reference of itself and the
  // ">" after it: a name of 60000 bytes that no key has.
  root_.writeText("PROFILE", "APP",
                  "OPEN = <" + std::string(60000, 'n') + "\r\nK = <OPEN>>\r\n");
  const std::string error = errorOf([&] { store().keyValue(at("APP", "K")); });
  // The name is cut after 128 characters and marked with dots, so a huge value cannot flood the
  // message.
  EXPECT_EQ(0u, error.find("Profile::Application::keyValue(): Key " + std::string(128, 'n') +
                           "... doesn't exist in application "))
      << error.substr(0, 200);
  // The bound leaves room for the path of the root, whose length is not fixed.
  EXPECT_GT(400u, error.size());
}

TEST_F(ConfigurationTest, ResolveValueReadsARawValueAsTheNextStartWould) {
  support::TempDir mirror;
  Configuration::setMirrorConfigPath(mirror.path());
  // NEW is left out on purpose: the test asks what a value would give if it were stored under that
  // key. BACK already refers to it.
  root_.writeText("PROFILE", "APP", "ROOT = /srv\r\nBACK = <NEW>\r\n");
  // Kept to show at the end that the checks have not changed the file.
  const std::string stored = readFile(root_.file("PROFILE/APP"));
  const std::string loop =
      "cannot read key NEW of application APP in profile PROFILE: its references lead back "
      "to it";
  struct Case {
    std::string raw;
    std::string value;  // empty: the error
    std::string error;
  };
  // The raw value is treated as the content of NEW, so the references must neither lead back to
  // NEW nor exceed the bounds. Brackets in an ordinary path, as in "log<xy>.log", are read as a
  // reference too. The last case has no reference at all and is still refused, being one byte over
  // the size limit.
  const Case cases[] = {
      {"plain", "plain", ""},
      {"<ROOT>/logs", "/srv/logs", ""},
      {"<app/ROOT>", "/srv", ""},
      {"a<b", "a<b", ""},
      {"/x/log<xy>.log", "",
       "Profile::Application::keyValue(): Key xy doesn't exist in application " +
           root_.file("PROFILE/APP")},
      {"<OTHER\\K>", "",
       "Profile::application(): Application OTHER does'nt exist in profile " +
           root_.file("PROFILE")},
      {"x<NEW>", "", loop},   // the location's own key, not stored yet
      {"<BACK>", "", loop},   // back to it through a stored key
      {std::string(65537, 'x'), "",
       "cannot read key NEW of application APP in profile PROFILE: its value would be longer "
       "than 65536 bytes with its references substituted"},
  };
  for (const Case& c : cases) {
    // Shortened, since one of the raw values is 65537 bytes long.
    SCOPED_TRACE(c.raw.substr(0, 20));
    if (c.error.empty()) {
      EXPECT_EQ(c.value, store().resolveValue(at("APP", "NEW"), c.raw));
    } else {
      EXPECT_EQ(c.error, errorOf([&] { store().resolveValue(at("APP", "NEW"), c.raw); }));
    }
  }
  // An application that does not exist yet: references to others still resolve.
  EXPECT_EQ("/srv/x", store().resolveValue(at("FRESH", "K"), "<APP/ROOT>/x"));
  // A check writes nothing: neither the store nor the mirror.
  EXPECT_EQ(stored, readFile(root_.file("PROFILE/APP")));
  // Resolving a value for the new application FRESH must not create its file.
  EXPECT_FALSE(std::filesystem::exists(root_.file("PROFILE/FRESH")));
  // A mirror is set, and an ordinary read would have filled it.
  EXPECT_FALSE(std::filesystem::exists(mirror.file("PROFILE")));
}

TEST_F(ConfigurationTest, ProfileNamesLieBelowTheRootHoweverTheyAreSpelt) {
  // A leading slash does not make the name an absolute path; the profile still lies under the
  // root.
  store().addOrReplaceKey(KeyLocation("/P", "APP", "K"), std::string("v"));
  EXPECT_EQ("K = v\r\n", readFile(root_.file("P/APP")));
  // Doubled and trailing slashes are dropped, so this is profile B inside A.
  store().addOrReplaceKey(KeyLocation("A//B/", "APP", "K"), std::string("w"));
  EXPECT_EQ("K = w\r\n", readFile(root_.file("A/B/APP")));
  // Every spelling reaches the same profile in memory: a change made through one is
  // read through the others without a reread.
  for (const char* name : {"P", "P/", "\\P", "//P"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("v", store().keyValue(KeyLocation(name, "APP", "K")));
  }
  // Written under one spelling and read under another: two separate copies in memory would still
  // give "v" here.
  store().addOrReplaceKey(KeyLocation("P", "APP", "K"), std::string("changed"));
  EXPECT_EQ("changed", store().keyValue(KeyLocation("/P", "APP", "K")));
}

TEST_F(ConfigurationTest, WithoutARootProfilesLieInTheCurrentDirectory) {
  support::TempDir current;
  // Declared after the temporary directory and so destroyed before it.
  const support::CurrentDirectory inside(current.path());
  // Starts from a new instance, so nothing opened under the fixture's root is carried over.
  Configuration::destroy();
  Configuration::setConfigPath("");
  // Even without a root the leading slash does not lead to the top of the file system.
  store().addOrReplaceKey(KeyLocation("/SYSTEMS/A", "SYSTEM", "TYPE"), std::string("DUMMY"));
  EXPECT_EQ("TYPE = DUMMY\r\n", readFile(current.file("SYSTEMS/A/SYSTEM")));
  // A location without a profile name means the root itself, so the application file lies directly
  // in the current directory.
  store().addOrReplaceKey(KeyLocation("", "APP", "K"), std::string("top"));
  EXPECT_EQ("K = top\r\n", readFile(current.file("APP")));
  Configuration::destroy();  // before the directory is left
}

}  // namespace
}  // namespace Application
