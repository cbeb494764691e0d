#include "components/DCParameter.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "components/ConfigurableTree.h"
#include "components/DCPredefinedParameter.h"

namespace componentstest {
namespace {

using Application::ParameterTypes;

class ParameterTest : public ConfigurationFixture {
 protected:
  KeyLocation location_{"MAIN", "TELNET DAEMON", ""};
};

TEST_F(ParameterTest, ValidatesEachTypeWithItsOwnReason) {
  const std::string unsignedReason =
      "Parameter type is Unsigned but not all characters in new value are digits";
  const std::string signedReason =
      "Parameter type is Signed but not all characters in new value are digits";
  const std::string doubleReason =
      "Parameter type is Double but not all characters in new value are digits";
  const std::string booleanReason = "Parameter type is Boolean but it is neither YES nor NO";
  const std::string emptyReason = "Parameter value can not be empty string";
  const std::string ftpReason = "Parameter type is FTP path but it doesn't start with 'ftp://' ";
  const std::string localReason =
      "Parameter type is local path but it is not a full path qualifier including drive "
      "letter or share name ";
  const std::string pathReason =
      "Parameter value is not a valid full path (including share name or drive letter) or "
      "ftp path";
  struct Case {
    ParameterTypes type;
    const char* text;
    std::string reason;  // empty: valid
  };
  const Case cases[] = {
      {Application::Boolean, "YES", ""},
      {Application::Boolean, "NO", ""},
      {Application::Boolean, "yes", booleanReason},
      {Application::Boolean, "", emptyReason},
      {Application::Double, "2.5", ""},
      {Application::Double, "-1e3", ""},
      {Application::Double, "2,5", doubleReason},
      {Application::Double, "", emptyReason},
      {Application::Signed, "-1", ""},
      {Application::Signed, "+12", ""},
      {Application::Signed, "1x", signedReason},
      {Application::Signed, "", emptyReason},
      {Application::Unsigned, "23", ""},
      {Application::Unsigned, "-1", unsignedReason},
      {Application::Unsigned, " 1", unsignedReason},
      {Application::Unsigned, "", emptyReason},
      {Application::String, "", ""},
      {Application::String, "any thing: at all", ""},
      {Application::FtpPath, "ftp://x", ""},
      {Application::FtpPath, "FtP://x", ""},
      {Application::FtpPath, "ftp:\\\\x", ""},
      {Application::FtpPath, "http://x", ftpReason},
      {Application::FtpPath, "", ftpReason},
      {Application::LocalPath, "", ""},
      {Application::LocalPath, "C:\\TEMP", ""},
      {Application::LocalPath, "/var/tmp", ""},
      {Application::LocalPath, "ftp://x", localReason},
      {Application::FileName, "\\\\SERVER\\SHARE", ""},
      {Application::FileName, "TEMP", localReason},
      {Application::Path, "", ""},
      {Application::Path, "C:\\TEMP", ""},
      {Application::Path, "c:/temp", ""},
      {Application::Path, "\\\\SERVER\\SHARE", ""},
      {Application::Path, "ftp://host/dir", ""},
      {Application::Path, "FTP:\\\\host", ""},
      {Application::Path, "ftps://user@host/dir", ""},  // explicit TLS
      {Application::FtpPath, "ftps:\\\\x", ftpReason},
      {Application::Path, "/srv/data", ""},
      {Application::Path, "TEMP", pathReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.type)) + " '" + c.text + "'");
    DCParameter parameter("P", c.type, nullptr, location_);
    EXPECT_EQ(c.reason, parameter.isValidValue(c.text));
  }
}

TEST_F(ParameterTest, ChangeValueWritesTheTargetOfEachType) {
  std::atomic<bool> flag{false};
  std::atomic<double> ratio{0};
  std::atomic<std::int32_t> offset{0};
  std::atomic<std::uint32_t> count{0};
  std::string text;
  DCParameter b("B", Application::Boolean, &flag, location_);
  DCParameter d("D", Application::Double, &ratio, location_);
  DCParameter i("I", Application::Signed, &offset, location_);
  DCParameter u("U", Application::Unsigned, &count, location_);
  DCParameter s("S", Application::FileName, &text, location_);

  b.changeValue("YES");
  d.changeValue("2.5");
  i.changeValue("-7");
  u.changeValue("42abc");  // read like atol: the digits up to the first other character
  s.changeValue("/var/log/kelvara.log");
  EXPECT_TRUE(flag);
  EXPECT_DOUBLE_EQ(2.5, ratio);
  EXPECT_EQ(-7, offset);
  EXPECT_EQ(42u, count);
  EXPECT_EQ("42abc", u.value());
  EXPECT_EQ("/var/log/kelvara.log", text);

  u.changeValue("-1");  // stored in the unsigned variable as it comes
  EXPECT_EQ(std::numeric_limits<std::uint32_t>::max(), count);
  b.changeValue("NO");
  EXPECT_FALSE(flag);
}

// A number too large for the target must not wrap round to a small one: a limit of
// 4294967296 would otherwise act as 0. Validation refuses such a number
// (ParameterRangeTest); a caller that skips it still gets the nearest limit.
TEST_F(ParameterTest, NumbersBeyondTheTargetRangeStopAtItsLimits) {
  std::atomic<std::int32_t> offset{0};
  std::atomic<std::uint32_t> count{0};
  DCParameter i("I", Application::Signed, &offset, location_);
  DCParameter u("U", Application::Unsigned, &count, location_);
  struct Case {
    const char* text;
    std::uint32_t unsignedTarget;
    std::int32_t signedTarget;
  };
  constexpr std::uint32_t kUnsignedMax = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int32_t kSignedMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kSignedMin = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {"4294967295", kUnsignedMax, kSignedMax},
      {"4294967296", kUnsignedMax, kSignedMax},
      {"99999999999999999999999", kUnsignedMax, kSignedMax},
      {"2147483648", 2147483648u, kSignedMax},
      {"-2147483649", static_cast<std::uint32_t>(kSignedMin), kSignedMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    u.changeValue(c.text);
    i.changeValue(c.text);
    EXPECT_EQ(c.unsignedTarget, count);
    EXPECT_EQ(c.signedTarget, offset);
  }
}

TEST_F(ParameterTest, InvalidBooleanThrowsAndChangesNothing) {
  std::atomic<bool> flag{false};
  DCParameter b("B", Application::Boolean, &flag, location_);
  b.changeValue("NO");
  try {
    b.changeValue("yes");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Invalid boolean parameter value", error.what());
  }
  EXPECT_FALSE(flag);
  EXPECT_EQ("NO", b.value());
}

TEST_F(ParameterTest, ConstructorsSetNameCommentAndDefaultBit) {
  std::atomic<std::uint32_t> port{0};
  const DCParameter none("port", Application::Unsigned, &port, location_);
  EXPECT_EQ("PORT", none.name());
  EXPECT_EQ("", none.comment());
  EXPECT_FALSE(none.hasDefaultValue());

  const DCParameter fixed("port", Application::Unsigned, &port, location_, "TCP port", "23", 7);
  EXPECT_TRUE(fixed.hasDefaultValue());
  EXPECT_EQ("23", fixed.defaultValue());
  EXPECT_EQ(7u | DCParameter::kHasDefault, fixed.properties());

  const DCParameter marker("port", Application::Unsigned, &port, location_, nullptr,
                           DCParameter::nodefaultValue(), 7);
  EXPECT_FALSE(marker.hasDefaultValue());
  EXPECT_EQ("DCParameter:nodefault", DCParameter::nodefaultValue());
  const DCParameter given("port", Application::Unsigned, &port, location_, nullptr,
                          std::string("24"), 7);
  EXPECT_TRUE(given.hasDefaultValue());
}

TEST_F(ParameterTest, ListingLineShowsTypeAccessAndDefaultState) {
  std::atomic<std::uint32_t> port{0};
  DCParameter noDefault("PORT", Application::Unsigned, &port, location_, "TCP port", nullptr, 7);
  noDefault.changeValue("23");
  EXPECT_EQ("(UPN) PORT = 23 //TCP port", noDefault.asString());

  std::string name;
  DCParameter withDefault("NAME", Application::String, &name, location_, "who", "X", 3);
  EXPECT_EQ("X", withDefault.loadValue());  // nothing stored: the default, in use
  withDefault.changeValue("X");
  EXPECT_EQ("(SRD) NAME = X //who", withDefault.asString());
  withDefault.modifyValue("Y", true);
  EXPECT_EQ("(SRA) NAME = Y //who", withDefault.asString());

  // A directory's password is never listed; the value itself keeps it.
  std::string directory;
  DCParameter path("DIR", Application::Path, &directory, location_, "where", nullptr, 7);
  path.changeValue("ftp://user:Se-cr3t@host/in");
  EXPECT_EQ("(PPN) DIR = ftp://user:*****@host/in //where", path.asString());
  EXPECT_EQ("ftp://user:Se-cr3t@host/in", directory);
}

TEST_F(ParameterTest, ModifyValueStoresUnlessKeepStore) {
  std::atomic<std::uint32_t> port{0};
  DCParameter parameter("PORT", Application::Unsigned, &port, location_, "TCP port", "23", 7);
  parameter.modifyValue("24", false);
  EXPECT_EQ(24u, port);
  EXPECT_EQ("24", parameter.value());
  EXPECT_FALSE(parameter.isUsingDefault());
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "PORT", "24"));

  parameter.modifyValue("25", true);
  EXPECT_EQ(25u, port);
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "PORT", "24"));
}

TEST_F(ParameterTest, ModifyValueDefaultRemovesTheKeyOnceAndAppliesTheDefault) {
  std::string time;
  store("MAIN", "TELNET DAEMON", "ACTION TIME", "10:30");
  store("MAIN", "TELNET DAEMON", "OTHER", "1");
  DCParameter parameter("ACTION TIME", Application::String, &time, location_, nullptr, "00:00", 7);
  parameter.changeValue(parameter.loadValue());
  ASSERT_EQ("10:30", time);
  ASSERT_FALSE(parameter.isUsingDefault());

  parameter.modifyValue("DEFAULT", false);
  EXPECT_TRUE(parameter.isUsingDefault());
  EXPECT_EQ("00:00", time);
  EXPECT_EQ("00:00", parameter.value());
  EXPECT_FALSE(storesKey("MAIN", "TELNET DAEMON", "ACTION TIME"));

  // Already on its default: a second DEFAULT does not touch the store.
  store("MAIN", "TELNET DAEMON", "ACTION TIME", "11:00");
  parameter.modifyValue("DEFAULT", false);
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "ACTION TIME", "11:00"));
}

TEST_F(ParameterTest, DefaultWithoutADefaultIsAnOrdinaryText) {
  std::string text;
  DCParameter parameter("TEXT", Application::String, &text, location_, nullptr, nullptr, 7);
  parameter.modifyValue("DEFAULT", false);
  EXPECT_EQ("DEFAULT", text);
  EXPECT_FALSE(parameter.isUsingDefault());
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "TEXT", "DEFAULT"));
}

TEST_F(ParameterTest, ModifyValueWithoutRuntimeChangeStoresOnly) {
  std::atomic<std::uint32_t> port{0};
  DCParameter parameter("PORT", Application::Unsigned, &port, location_, nullptr, "23",
                        DCParameter::kVisible | DCParameter::kEditable);
  parameter.changeValue("23");
  parameter.modifyValue("24", false);
  EXPECT_EQ(23u, port);
  EXPECT_EQ("23", parameter.value());
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "PORT", "24"));
}

TEST_F(ParameterTest, LoadValueTakesStoredValueThenDefaultThenStoredDefault) {
  std::atomic<std::uint32_t> port{0};
  store("MAIN", "TELNET DAEMON", "PORT", "2323");
  DCParameter stored("PORT", Application::Unsigned, &port, location_, nullptr, "23", 7);
  EXPECT_EQ("2323", stored.loadValue());
  EXPECT_FALSE(stored.isUsingDefault());

  DCParameter fixed("BACKLOG", Application::Unsigned, &port, location_, nullptr, "5", 7);
  EXPECT_EQ("5", fixed.loadValue());
  EXPECT_TRUE(fixed.isUsingDefault());

  // No default given: the profile's application DEFAULT provides one.
  store("MAIN", "DEFAULT", "TIMEOUT", "30");
  DCParameter fromProfile("TIMEOUT", Application::Unsigned, &port, location_, nullptr, nullptr, 7);
  EXPECT_EQ("30", fromProfile.loadValue());
  EXPECT_TRUE(fromProfile.hasDefaultValue());
  EXPECT_TRUE(fromProfile.isUsingDefault());
  EXPECT_EQ("30", fromProfile.defaultValue());
}

TEST_F(ParameterTest, KeyedOwnerStoresUnderItsKeyAndReadsDefaultFromItsApplication) {
  std::atomic<std::uint32_t> port{0};
  KeyLocation keyed("MAIN", "SHARED", "TASK");
  store("MAIN", "SHARED", "DEFAULT PORT", "40");
  DCParameter parameter("PORT", Application::Unsigned, &port, keyed, nullptr, nullptr, 7);
  EXPECT_EQ("TASK PORT", parameter.storageKey());
  EXPECT_EQ("40", parameter.loadValue());
  parameter.modifyValue("41", false);
  EXPECT_TRUE(storedAs("MAIN", "SHARED", "TASK PORT", "41"));
  parameter.removeValueFromIni();
  EXPECT_FALSE(storesKey("MAIN", "SHARED", "TASK PORT"));
  EXPECT_TRUE(storedAs("MAIN", "SHARED", "DEFAULT PORT", "40"));
}

TEST_F(ParameterTest, LoadValueWithoutValueOrDefaultThrowsNamingTheLocation) {
  std::atomic<std::uint32_t> port{0};
  DCParameter parameter("PORT", Application::Unsigned, &port, location_);
  try {
    parameter.loadValue();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("ERROR: 'PORT' not found in profile MAIN application TELNET DAEMON key PORT",
                 error.what());
  }
}

TEST_F(ParameterTest, SaveValueKeepsAnExistingComment) {
  std::atomic<std::uint32_t> port{0};
  Application::Configuration::config().addOrReplaceKey(KeyLocation("MAIN", "TELNET DAEMON", "PORT"),
                                                       "23", "the port");
  DCParameter parameter("PORT", Application::Unsigned, &port, location_, nullptr, "23", 7);
  parameter.changeValue("24").saveValue();
  EXPECT_TRUE(storedAs("MAIN", "TELNET DAEMON", "PORT", "24"));
  EXPECT_NE(std::string::npos, read("MAIN", "TELNET DAEMON").find("PORT = 24 // the port"));
}

TEST_F(ParameterTest, PredefinedParameterRestrictsAndListsItsValues) {
  std::string day;
  DCPredefinedParameter parameter("DAY", Application::String, &day, location_, "day", "MONDAY", 7);
  parameter.addValue("MONDAY").addValue("TUESDAY");
  parameter.changeValue("MONDAY");
  EXPECT_EQ("(SPA) DAY = MONDAY //day// 'MONDAY' 'TUESDAY'", parameter.asString());
  EXPECT_EQ("", parameter.isValidValue("TUESDAY"));
  EXPECT_EQ("Parameter value is invalid", parameter.isValidValue("monday"));

  parameter.removeValueRestrictions();
  EXPECT_EQ("(SPA) DAY = MONDAY //day##1 'MONDAY' 'TUESDAY'", parameter.asString());
  EXPECT_EQ("", parameter.isValidValue("monday"));  // the String rule again
}

TEST_F(ParameterTest, PredefinedParameterListsRepeatsAndFallsBackWhenEmpty) {
  std::atomic<std::uint32_t> priority{0};
  DCPredefinedParameter parameter("PRIORITY", Application::Unsigned, &priority, location_);
  EXPECT_EQ("Parameter type is Unsigned but not all characters in new value are digits",
            parameter.isValidValue("HIGH"));  // no list: the type's rule
  parameter.addValue("1").addValue("1").addValue("2");
  EXPECT_EQ(3u, parameter.displayList().size());
  EXPECT_EQ("Parameter value is invalid", parameter.isValidValue("3"));
  parameter.removeValues();
  EXPECT_TRUE(parameter.displayList().empty());
  EXPECT_EQ("", parameter.isValidValue("3"));
}

}  // namespace
}  // namespace componentstest

namespace {

TEST(ParameterTargetTest, ATargetOfAnotherTypeIsRefusedAtConstruction) {
  Application::KeyLocation location("P", "A", "");
  std::atomic<std::uint32_t> number{0};
  std::string text;
  std::atomic<bool> flag{false};
  using Application::DCParameter;
  EXPECT_THROW(DCParameter("N", Application::String, &number, location), std::logic_error);
  EXPECT_THROW(DCParameter("T", Application::Unsigned, &text, location), std::logic_error);
  EXPECT_THROW(DCParameter("B", Application::Signed, &flag, location), std::logic_error);
  EXPECT_NO_THROW(DCParameter("T", Application::LocalPath, &text, location));
  EXPECT_NO_THROW(DCParameter("X", Application::Double, nullptr, location));
}

}  // namespace
