#ifndef SOURCE_HOSTING_LOCALCONSOLE_H
#define SOURCE_HOSTING_LOCALCONSOLE_H

// The command prompt of a program that runs in a console: each typed line goes to the
// root component's processInput() at the console's access level, and the reply is
// written back. The application root runs it on the main thread with std::cin and
// std::cerr; it adds no lock, since the tree takes commands from several threads anyway.

#include <cstddef>
#include <iosfwd>

namespace Application {

class DCComponent;

class LocalConsole {
 public:
  // The user name that every console line carries.
  static constexpr const char* kUserName = "LOCAL CONSOLE";
  // Longest line taken: the bytes before its line feed (a carriage return counts).
  static constexpr std::size_t kMaxLineLength = 65536;

  // Prompts with "DC >", reads one line (up to and including its line feed), echoes it
  // stripped and hands it, in the case typed, to root.processInput() at level 100.
  // Writes the reply, or the text of an exception that escapes ("Unknown exception" for
  // a non-standard one), and prompts again. "EXIT" or "BYE" (any case) writes "Exiting"
  // and returns. When the input ends, a partial last line is processed like a full one,
  // then the loop ends as if EXIT had been typed. A line longer than kMaxLineLength is
  // read to its end without being kept, not echoed and not run: the answer is
  // "ERROR: command line longer than 65536 bytes", then the next prompt. All output goes
  // to err.
  // A stop request (SIGINT or SIGTERM, see platform/ServiceConsoleSignals.h) ends the
  // loop as EXIT does, with "Exiting": before the next prompt, or as soon as the read
  // it waits in returns; a line read after the request is not run.
  static void run(DCComponent& root, std::istream& in, std::ostream& err);
};

}  // namespace Application

#endif  // SOURCE_HOSTING_LOCALCONSOLE_H
