/*
 * Checks the splitting of a service command line into words and the quoting that reverses it.
 * Blanks separate words, double quotes group them, and backslashes have a special meaning only
 * before a quote. The last test joins quoted arguments into a line and splits it again, so both
 * functions must keep the same rules.
 */
#include "platform/ServiceCommandLine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(ServiceCommandLineTest, SplitsAtBlanksAndGroupsByDoubleQuotes) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"/bin/kelvara /etc/kelvara -service", {"/bin/kelvara", "/etc/kelvara", "-service"}},
      {"\"/opt/my dir/kelvara\"  \"/etc/my config\" -service",
       {"/opt/my dir/kelvara", "/etc/my config", "-service"}},
      {"a\"b c\"d", {"ab cd"}},             // quotes may start and end inside a word
      {"x \"\" y", {"x", "", "y"}},          // an empty quoted argument counts
      {"C:\\dir\\file", {"C:\\dir\\file"}},  // backslashes alone are plain characters
      {"\"a \\\"quoted\\\" word\"", {"a \"quoted\" word"}},
      {"\"ends in backslash\\\\\" next", {"ends in backslash\\", "next"}},
      {"a\\\\\\\"b", {"a\\\"b"}},           // 3 backslashes + quote: 1 backslash, a quote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.words, Tessam::splitServiceCommandLine(c.line));
  }
}

TEST(ServiceCommandLineTest, UnclosedQuoteIsAnError) {
  EXPECT_THROW(Tessam::splitServiceCommandLine("/bin/kelvara \"/etc/kel"), std::invalid_argument);
}

TEST(ServiceCommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  // The empty argument must come out quoted, or it would vanish between two blanks. The double
  // backslash before "slash" must stay double, since no quote follows it.
  const Words arguments = {"plain", "with blank", "", "tab\there", "say \"hi\"", "trailing\\",
                           "back\\\\slash\\\"", "C:\\dir"};
  std::string line = "/bin/program";
  for (const std::string& argument : arguments) {
    line += " " + Tessam::quoteServiceArgument(argument);
  }
  Words expected = {"/bin/program"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(expected, Tessam::splitServiceCommandLine(line));
  EXPECT_EQ("plain", Tessam::quoteServiceArgument("plain"));
  EXPECT_EQ("\"with blank\"", Tessam::quoteServiceArgument("with blank"));
}

}  // namespace
