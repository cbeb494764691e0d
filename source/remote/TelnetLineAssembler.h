#ifndef SOURCE_REMOTE_TELNETLINEASSEMBLER_H
#define SOURCE_REMOTE_TELNETLINEASSEMBLER_H

// The lines of the telnet protocol out of the bytes as they are read, apart from the
// socket. A line is every byte up to a line feed, which ends it and is no part of it; a
// carriage return stays in the line (the connection strips it with the other blanks at
// the ends). A NUL that comes while the line's last byte is a carriage return is dropped:
// a telnet client sends a carriage return the user typed as CR NUL.
//
// A line holds at most maxLineLength bytes before its line feed: a further byte refuses
// it (TooLong), and the assembler refuses every byte after that, since the connection is
// closed then. How the bytes were cut into reads makes no difference to the lines.
//
// Threads: one object belongs to one reader.

#include <cstddef>
#include <string>

namespace Application {

class TelnetLineAssembler {
 public:
  enum class Step {
    Partial,   // the byte was taken (or dropped); the line goes on
    Complete,  // the byte was the line feed of a line: takeLine() hands it over
    TooLong,   // the line is refused (see above)
  };

  explicit TelnetLineAssembler(std::size_t maxLineLength);

  // Takes the next byte read from the client.
  Step add(char byte);
  // The line that the last add() completed; the next line starts empty.
  std::string takeLine();
  // The bytes of the line being assembled (dropped NULs not counted).
  std::size_t pendingSize() const { return line_.size(); }

 private:
  const std::size_t maxLineLength_;
  std::string line_;
  bool refused_ = false;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_TELNETLINEASSEMBLER_H
