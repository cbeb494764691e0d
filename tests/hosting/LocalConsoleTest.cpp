#include "hosting/LocalConsole.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "components/DCComponent.h"

namespace {

using Application::DCComponent;
using Application::LocalConsole;

// A root that shows what the console hands it and throws on request.
class ConsoleRoot : public DCComponent {
 public:
  ConsoleRoot() : DCComponent(nullptr, "root") {}
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override {
    if (command == "throw standard") throw std::runtime_error("cannot open x: broken");
    if (command == "throw other") throw 42;
    if (command.rfind("show ", 0) == 0) {
      return "[" + command.substr(5) + "] " + userName + " " + std::to_string(accessLevel);
    }
    return DCComponent::processInput(command, accessLevel, userName);
  }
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

}  // namespace
