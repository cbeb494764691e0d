#include "remote/TelnetLineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/TelnetConnection.h"

namespace {

using Application::TelnetConnection;
using Application::TelnetLineAssembler;

struct Assembled {
  std::vector<std::string> lines;
  bool refused = false;
  std::string pending;
};

// The bytes given to a new assembler in reads of `piece` bytes (0: all at once).
Assembled assemble(const std::string& bytes, std::size_t bound, std::size_t piece) {
  TelnetLineAssembler assembler(bound);
  Assembled result;
  const std::size_t step = piece == 0 ? bytes.size() : piece;
  for (std::size_t at = 0; at < bytes.size() && !result.refused; at += step) {
    for (std::size_t i = at; i < at + step && i < bytes.size(); ++i) {
      const TelnetLineAssembler::Step taken = assembler.add(bytes[i]);
      if (taken == TelnetLineAssembler::Step::TooLong) {
        result.refused = true;
        break;
      }
      if (taken == TelnetLineAssembler::Step::Complete) result.lines.push_back(assembler.takeLine());
    }
  }
  result.pending = std::string(assembler.pendingSize(), '?');
  return result;
}

TEST(TelnetLineTest, CutsLinesAtLineFeedsWhateverTheReads) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::size_t pending;
  };
  const Case cases[] = {
      {"NAME\n", {"NAME"}, 0},
      {"NAME\r\nPING\n", {"NAME\r", "PING"}, 0},
      {"\n\n", {"", ""}, 0},
      {"A\r\0B\n"s, {"A\rB"}, 0},         // the NUL of CR NUL goes
      {"A\r\0\0\n"s, {"A\r"}, 0},         // and so does every NUL while CR is last
      {"A\0\r\n"s, {"A\0\r"s}, 0},        // a NUL elsewhere stays
      {"\0\n"s, {"\0"s}, 0},              // at the start too
      {"PAR\rTIAL", {}, 8},
      {"X\nunfinished", {"X"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    for (const std::size_t piece : {0, 1, 2, 3}) {
      const Assembled got = assemble(c.bytes, 64, piece);
      EXPECT_EQ(c.lines, got.lines) << "reads of " << piece;
      EXPECT_EQ(c.pending, got.pending.size());
      EXPECT_FALSE(got.refused);
    }
  }
}

TEST(TelnetLineTest, RefusesALineBeyondTheBoundAndEverythingAfter) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // before the refusal
    bool refused;
  };
  const Case cases[] = {
      {"ABCD\n", {"ABCD"}, false},           // exactly the bound
      {"ABCDE\nX\n", {}, true},              // one more
      {"AB\nABC\r\0\nABCDEF\n"s, {"AB", "ABC\r"}, true},  // the NUL is not counted
      {"ABCD\r\n", {}, true},                 // the CR is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Assembled got = assemble(c.bytes, 4, 1);
    EXPECT_EQ(c.lines, got.lines);
    EXPECT_EQ(c.refused, got.refused);
  }
  TelnetLineAssembler assembler(1);
  EXPECT_EQ(TelnetLineAssembler::Step::Partial, assembler.add('A'));
  EXPECT_EQ(TelnetLineAssembler::Step::TooLong, assembler.add('B'));
  EXPECT_EQ(TelnetLineAssembler::Step::TooLong, assembler.add('\n'));
}

TEST(TelnetLineTest, TakesTheSessionPrefixOffTheCommand) {
  struct Case {
    const char* line;
    const char* command;
    std::uint32_t key;
  };
  const Case cases[] = {
      {"NAME", "NAME", 0},
      {"  NAME \r", "NAME", 0},
      {"_SESSION:42 NAME", "NAME", 42},
      {"_session:42\tTHREADS:MAIN:TASKS ", "THREADS:MAIN:TASKS", 42},
      {"_Session:42 NAME", "_Session:42 NAME", 0},  // mixed case: no prefix
      {"_SESSION:abc NAME", "NAME", 0},              // not a number: no session
      {"_SESSION:99999999999 NAME", "NAME", 0},      // beyond 32 bits
      {"_SESSION:42", "", 42},
      {"_SESSION:42  PING", "PING", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::uint32_t key = 7;
    EXPECT_EQ(c.command, TelnetConnection::commandOf(c.line, key));
    EXPECT_EQ(c.key, key);
  }
}

TEST(TelnetLineTest, MasksThePasswordOfTheLoginTheSecuritySystemTakes) {
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      // The security system takes a command word that begins with LOGIN.
      {"SECURITY SYSTEM:LOGINb s3 t desk", "SECURITY SYSTEM:LOGINb s3 ***** desk"},
      // A key text is no command: the LOGIN after the prefix counts.
      {"_SESSION:LOGIN SECURITY SYSTEM:LOGIN u p r", "_SESSION:LOGIN SECURITY SYSTEM:LOGIN u ***** r"},
      // Not after a path step: no LOGIN.
      {"LOGINS bob secret r", "LOGINS bob secret r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string password;
    EXPECT_EQ(c.shown, TelnetConnection::maskedLine(c.line, password));
  }
}

}  // namespace
