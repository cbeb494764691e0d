#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(StringsTest, UpperCasesAsciiOnly) {
  EXPECT_EQ("THREAD MANAGER 1", Tessam::toUpper("thread Manager 1"));
  EXPECT_EQ("\xE4X", Tessam::toUpper("\xE4x"));  // other bytes stay as they are
  EXPECT_EQ("", Tessam::toUpper(""));
}

TEST(StringsTest, StripsCharactersOfTheSet) {
  EXPECT_EQ("a b", Tessam::strip(" \t a b\r\n"));
  EXPECT_EQ("a b \n", Tessam::stripLeading("\t a b \n"));
  EXPECT_EQ("\t a b", Tessam::stripTrailing("\t a b \n"));
  EXPECT_EQ("", Tessam::strip(" \t\r\n"));
  EXPECT_EQ("12", Tessam::strip("0012000", "0"));
  EXPECT_EQ("x", Tessam::strip("x", ""));
}

TEST(StringsTest, SplitsBlankSeparatedWords) {
  const std::string line = "  MODIFY\tMAX SLEEP   TIME = 5  ";
  EXPECT_EQ((Strings{"MODIFY", "MAX", "SLEEP", "TIME", "=", "5"}), Tessam::words(line));
  EXPECT_EQ(6u, Tessam::wordCount(line));
  EXPECT_EQ("MODIFY", Tessam::word(line, 1));
  EXPECT_EQ("5", Tessam::word(line, 6));
  EXPECT_EQ("", Tessam::word(line, 7));
  EXPECT_EQ("", Tessam::word(line, 0));
  EXPECT_EQ("SLEEP   TIME = 5", Tessam::subWords(line, 3));  // inner text as it stands
  EXPECT_EQ("", Tessam::subWords(line, 7));
  EXPECT_EQ(0u, Tessam::wordCount(" \t "));
  EXPECT_TRUE(Tessam::words("").empty());
}

TEST(StringsTest, ParsesQuotedWords) {
  struct Case {
    const char* text;
    char separator;
    Strings expected;
  };
  const Case cases[] = {
      {"a b  c", ' ', {"a", "b", "c"}},
      {"ADD \"MY TASK\" 'x y'", ' ', {"ADD", "MY TASK", "x y"}},
      {"\"\" b", ' ', {"", "b"}},                  // an empty quoted word is a word
      {"\"unclosed rest", ' ', {"unclosed rest"}},  // runs to the end
      {"\"a'b\" 'c\"d'", ' ', {"a'b", "c\"d"}},     // closed by the same quote only
      {"ab\"c d\"", ' ', {"ab\"c", "d\""}},         // quotes inside a word are plain
      {"\"ab\"cd e", ' ', {"abcd", "e"}},           // text after the quote stays in the word
      {",,a,,\"b,c\",", ',', {"a", "b,c"}},
      {"", ' ', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, Tessam::parseWords(c.text, c.separator));
  }
}

TEST(StringsTest, ReplacesEveryOccurrence) {
  EXPECT_EQ("a-b-c", Tessam::replaceAll("a, b, c", ", ", "-"));
  EXPECT_EQ("xxxx", Tessam::replaceAll("xx", "x", "xx"));  // replacements are not rescanned
  EXPECT_EQ("abc", Tessam::replaceAll("abc", "d", "e"));
  EXPECT_EQ("", Tessam::replaceAll("aaa", "a", ""));
  EXPECT_THROW(Tessam::replaceAll("abc", "", "x"), std::invalid_argument);
}

TEST(StringsTest, HidesThePasswordsOfUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://user:secret@host/dir", "ftp://user:*****@host/dir"},
      {"FTP:\\\\user:secret@host", "FTP:\\\\user:*****@host"},
      {"ftps://user:se/c:ret@host:2121/a", "ftps://user:*****@host:2121/a"},
      {"MODIFY A=ftp://u:p@h/x B=ftp://v:q@i", "MODIFY A=ftp://u:*****@h/x B=ftp://v:*****@i"},
      {"ftp://user@host:2121/dir", "ftp://user@host:2121/dir"},  // no password
      {"ftp://user:@host", "ftp://user:@host"},                  // an empty one
      {"ftp://host:21/a b@c", "ftp://host:21/a b@c"},            // "@" beyond a blank
      {"/local/path:with@signs", "/local/path:with@signs"},
      {"", ""},
  };
  for (const auto& [text, hidden] : cases) EXPECT_EQ(hidden, Tessam::hideUrlPasswords(text)) << text;
}

TEST(StringsTest, ClassifiesNumbers) {
  struct Case {
    const char* text;
    bool digits, isSigned, floating;
  };
  const Case cases[] = {
      {"0", true, true, true},          {"123", true, true, true},
      {"-1", false, true, true},        {"+7", false, true, true},
      {"-1.5", false, false, true},     {"1e5", false, false, true},
      {"1E-5", false, false, true},     {".5", false, false, true},
      {"5.", false, false, true},       {"", false, false, false},
      {"-", false, false, false},       {".", false, false, false},
      {"1.2.3", false, false, false},   {"abc", false, false, false},
      {" 1", false, false, false},      {"1 ", false, false, false},
      {"1e", false, false, false},      {"e5", false, false, false},
      {"0x1A", false, false, false},    {"--1", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(c.digits, Tessam::isAllDigits(c.text));
    EXPECT_EQ(c.isSigned, Tessam::isSignedNumber(c.text));
    EXPECT_EQ(c.floating, Tessam::isFloatingPoint(c.text));
  }
}

TEST(StringsTest, ConvertsLikeTheCLibrary) {
  EXPECT_EQ(42, Tessam::toInt("  42abc"));
  EXPECT_EQ(-17, Tessam::toInt("-17"));
  EXPECT_EQ(0, Tessam::toInt("abc"));
  EXPECT_EQ(0, Tessam::toInt(""));
  EXPECT_EQ(255, Tessam::toInt("ff", 16));
  EXPECT_EQ(255, Tessam::toInt("0xff", 0));
  EXPECT_EQ(LONG_MAX, Tessam::toInt("99999999999999999999999"));
  EXPECT_EQ(LONG_MIN, Tessam::toInt("-99999999999999999999999"));
  EXPECT_EQ(4000000000ul, Tessam::toUnsigned("4000000000"));
  EXPECT_EQ(ULONG_MAX, Tessam::toUnsigned("999999999999999999999999"));
  EXPECT_EQ(0ul, Tessam::toUnsigned("-1"));  // negative is out of range: clamped, not wrapped
  EXPECT_EQ(5ul, Tessam::toUnsigned("101", 2));
  // string_view arguments need not end where the digits do.
  EXPECT_EQ(12, Tessam::toInt(std::string_view("123").substr(0, 2)));
  EXPECT_DOUBLE_EQ(-1.5, Tessam::toDouble(" -1.5x"));
  EXPECT_DOUBLE_EQ(0.0, Tessam::toDouble("x"));
  EXPECT_THROW(Tessam::toInt("1", 1), std::invalid_argument);
  EXPECT_THROW(Tessam::toUnsigned("1", 37), std::invalid_argument);
}

TEST(StringsTest, FormatsTextsOfAnyLength) {
  EXPECT_EQ("7 OK 1.50", Tessam::format("%d %s %.2f", 7, "OK", 1.5));
  const std::string longText(10000, 'x');
  EXPECT_EQ(longText + "!", Tessam::format("%s!", longText.c_str()));
  EXPECT_EQ("", Tessam::format("%s", ""));
}

TEST(StringsTest, MatchesWildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.DAT", "A.DAT", true},
      {"*.DAT", "A.DAT.TMP", false},  // the tail must match too
      {"?.DAT", "AB.DAT", false},     // ? is exactly one character
      {"A?C", "ABC", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*a", "aaa", true},
      {"**a**", "a", true},
      {"*.dat", "A.DAT", false},  // case-sensitive
      {"log_????.txt", "log_2024.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(c.match, Tessam::wildcardMatch(c.pattern, c.text));
  }
}

TEST(StringsTest, WildcardMatchDoesNotBacktrackExponentially) {
  // With naive recursion this pair takes astronomically long; here it is instant.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string text(5000, 'a');
  EXPECT_FALSE(Tessam::wildcardMatch(pattern, text));
  EXPECT_TRUE(Tessam::wildcardMatch(pattern, text + "b"));
}

}  // namespace
