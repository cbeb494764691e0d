#include "hosting/LocalConsole.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "components/DCComponent.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

using Application::DCComponent;
using Application::LocalConsole;

// A root that shows what the console hands it and throws on request.
class ConsoleRoot : public DCComponent {
 public:
  ConsoleRoot() : DCComponent(nullptr, "root") {}
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override {
    lengths.push_back(command.size());
    if (command == "throw standard") throw std::runtime_error("cannot open x: broken");
    if (command == "throw other") throw 42;
    if (command.rfind("show ", 0) == 0) {
      return "[" + command.substr(5) + "] " + userName + " " + std::to_string(accessLevel);
    }
    return DCComponent::processInput(command, accessLevel, userName);
  }
  std::vector<std::size_t> lengths;  // of every line handed over, in order
};

class LocalConsoleTest : public ::testing::Test {
 protected:
  // Runs the console over the input; answers everything it wrote.
  std::string run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream err;
    LocalConsole::run(root_, in, err);
    rest_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return err.str();
  }
  ConsoleRoot root_;
  std::string rest_;  // what the console left unread
};

TEST_F(LocalConsoleTest, EchoesStrippedLinesAndAnswersThemAtConsoleLevel) {
  EXPECT_EQ("DC >name\nROOT\nDC >show MixedCase\n[MixedCase] LOCAL CONSOLE 100\nDC >exit\n"
            "Exiting\n",
            run("  name \r\n\tshow MixedCase  \nexit\n"));
}

TEST_F(LocalConsoleTest, ExitAndByeEndTheLoopInAnyCase) {
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"  exit  \n", "DC >exit\nExiting\n"},
      {"EXIT\n", "DC >EXIT\nExiting\n"},
      {"bYe\n", "DC >bYe\nExiting\n"},
      {"\tBYE\r\n", "DC >BYE\nExiting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.output, run(std::string(c.line) + "name\n"));
    EXPECT_EQ("name\n", rest_);  // nothing after the exit is read
  }
  // Only the whole word ends the console.
  EXPECT_EQ("DC >exit now\nERROR: unknown command EXIT NOW\nDC >Exiting\n", run("exit now\n"));
}

TEST_F(LocalConsoleTest, EmptyLineIsPassedOnLikeAnyOther) {
  EXPECT_EQ("DC >\nERROR: empty command string\nDC >exit\nExiting\n", run("   \nexit\n"));
}

TEST_F(LocalConsoleTest, ExceptionsAreAnsweredPerLineAndTheLoopGoesOn) {
  EXPECT_EQ("DC >throw standard\ncannot open x: broken\n"
            "DC >throw other\nUnknown exception\n"
            "DC >REMOVE COMPONENT GHOST\n"
            "ERROR: DCComponent::removeComponent(): can not remove component GHOST\n"
            "DC >name\nROOT\nDC >exit\nExiting\n",
            run("throw standard\nthrow other\nREMOVE COMPONENT GHOST\nname\nexit\n"));
}

TEST_F(LocalConsoleTest, EndOfInputProcessesAPartialLineThenExits) {
  EXPECT_EQ("DC >Exiting\n", run(""));
  EXPECT_EQ("DC >name\nROOT\nDC >Exiting\n", run("name\n"));
  EXPECT_EQ("DC >name\nROOT\nDC >Exiting\n", run("name"));
  EXPECT_EQ("DC >bye\nExiting\n", run(" bye"));
}

TEST_F(LocalConsoleTest, ALineOverTheLimitIsRefusedAndNothingOfItRuns) {
  const std::size_t limit = LocalConsole::kMaxLineLength;
  const std::string atLimit = "show " + std::string(limit - 5, 'a');
  const std::string over = "show " + std::string(limit - 4, 'b');
  const std::string refusal = "ERROR: command line longer than 65536 bytes\n";
  struct Case {
    std::string input;
    std::string output;
    std::vector<std::size_t> lengths;  // what reached processInput
  };
  const Case cases[] = {
      {atLimit + "\nname\n",
       "DC >" + atLimit + "\n[" + atLimit.substr(5) + "] LOCAL CONSOLE 100\nDC >name\nROOT\n"
       "DC >Exiting\n",
       {limit, 4}},
      // The carriage return before the line feed counts.
      {atLimit + "\r\nname\n", "DC >" + refusal + "DC >name\nROOT\nDC >Exiting\n", {4}},
      {over + "\nname\n", "DC >" + refusal + "DC >name\nROOT\nDC >Exiting\n", {4}},
      // "exit" at the end of an overlong line is part of that line, not a command.
      {over + " exit\nname\n", "DC >" + refusal + "DC >name\nROOT\nDC >Exiting\n", {4}},
      {over, "DC >" + refusal + "DC >Exiting\n", {}},  // the input ends inside the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    root_.lengths.clear();
    EXPECT_EQ(c.output, run(c.input));
    EXPECT_EQ(c.lengths, root_.lengths);
  }
}

TEST_F(LocalConsoleTest, AHugeLineFromAFileIsSkippedToItsEnd) {
  // Far beyond the limit, through a real file stream: the console reads past it without
  // keeping it and takes the lines after it.
  support::TempDir dir;
  const std::string path = dir.file("input");
  support::writeFile(path, std::string(8 * 1024 * 1024, 'x') + "\nshow after\nexit\nname\n");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream err;
  LocalConsole::run(root_, in, err);
  EXPECT_EQ("DC >ERROR: command line longer than 65536 bytes\n"
            "DC >show after\n[after] LOCAL CONSOLE 100\nDC >exit\nExiting\n",
            err.str());
  EXPECT_EQ(std::vector<std::size_t>{10}, root_.lengths);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ("name", rest);  // nothing after the exit is read
}

}  // namespace
