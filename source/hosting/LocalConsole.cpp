#include "hosting/LocalConsole.h"

#include <exception>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "components/DCComponent.h"
#include "platform/ServiceConsoleSignals.h"
#include "platform/Strings.h"

namespace Application {

namespace {

enum class LineRead { Line, TooLong, End };

// Reads characters up to and including the first line feed, keeping at most
// kMaxLineLength of them before it: the rest of a longer line is read and dropped
// (never held), so one endless line cannot fill memory. End when the input had ended
// before any character arrived.
LineRead readLine(std::istream& in, std::string& line) {
  line.clear();
  char c = '\0';
  while (in.get(c)) {
    if (c == '\n') {
      line += c;
      return LineRead::Line;
    }
    if (line.size() == LocalConsole::kMaxLineLength) {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return LineRead::TooLong;
    }
    line += c;
  }
  return line.empty() ? LineRead::End : LineRead::Line;
}

}  // namespace

void LocalConsole::run(DCComponent& root, std::istream& in, std::ostream& err) {
  std::string raw;
  for (;;) {
    if (Tessam::ServiceConsoleSignals::stopRequested()) {
      // The request came while a command ran: no further prompt.
      err << "Exiting" << std::endl;
      return;
    }
    err << "DC >" << std::flush;
    const LineRead read = readLine(in, raw);
    // A request ends the read (the standard input is emptied) and leaves lines that the
    // stream had buffered unrun.
    if (read == LineRead::End || Tessam::ServiceConsoleSignals::stopRequested()) {
      // The input has ended: leave as if EXIT had been typed.
      err << "Exiting" << std::endl;
      return;
    }
    if (read == LineRead::TooLong) {
      // Not echoed: the operator gets the refusal instead of pages of the line.
      err << "ERROR: command line longer than " << kMaxLineLength << " bytes" << std::endl;
      continue;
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
