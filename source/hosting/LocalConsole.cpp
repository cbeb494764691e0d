#include "hosting/LocalConsole.h"

#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include "components/DCComponent.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// Reads characters up to and including the first line feed. False when the input had
// ended before any character arrived.
bool readLine(std::istream& in, std::string& line) {
  line.clear();
  char c = '\0';
  while (in.get(c)) {
    line += c;
    if (c == '\n') {
      break;
    }
  }
  return !line.empty();
}

}  // namespace

void LocalConsole::run(DCComponent& root, std::istream& in, std::ostream& err) {
  std::string raw;
  for (;;) {
    err << "DC >" << std::flush;
    if (!readLine(in, raw)) {
      // The input has ended: leave as if EXIT had been typed.
      err << "Exiting" << std::endl;
      return;
    }
    const std::string line = Tessam::strip(raw);
    err << line << '\n';
    const std::string word = Tessam::toUpper(line);
    if (word == "BYE" || word == "EXIT") {
      err << "Exiting" << std::endl;
      return;
    }
    // A failing command never ends the console.
    try {
      const std::string reply = root.processInput(line, DCComponent::kConsoleLevel, kUserName);
      err << reply << std::endl;
    } catch (const std::exception& e) {
      err << e.what() << std::endl;
    } catch (...) {
      err << "Unknown exception" << std::endl;
    }
  }
}

}  // namespace Application
