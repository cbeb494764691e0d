#include "remote/TelnetLineAssembler.h"

#include <utility>

namespace Application {

TelnetLineAssembler::TelnetLineAssembler(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength) {}

TelnetLineAssembler::Step TelnetLineAssembler::add(char byte) {
  if (refused_) return Step::TooLong;
  // The NUL of CR NUL is looked at before the bound: it never makes a line too long.
  if (byte == '\0' && !line_.empty() && line_.back() == '\r') return Step::Partial;
  if (byte == '\n') return Step::Complete;
  if (line_.size() >= maxLineLength_) {
    refused_ = true;
    return Step::TooLong;
  }
  line_ += byte;
  return Step::Partial;
}

std::string TelnetLineAssembler::takeLine() {
  std::string line = std::move(line_);
  line_.clear();
  return line;
}

}  // namespace Application
