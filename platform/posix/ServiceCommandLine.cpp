#include "platform/ServiceCommandLine.h"

#include <stdexcept>

namespace Tessam {

std::vector<std::string> splitServiceCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  std::string current;
  bool inWord = false;  // an argument has begun (a "" alone is an empty argument)
  bool quoted = false;
  std::size_t i = 0;
  while (i < commandLine.size()) {
    const char c = commandLine[i];
    if (c == '\\') {
      std::size_t count = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') {
        ++count;
        ++i;
      }
      inWord = true;
      if (i < commandLine.size() && commandLine[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote for the next round, where it groups.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) arguments.push_back(current);
      current.clear();
      inWord = false;
    } else {
      current += c;
      inWord = true;
    }
    ++i;
  }
  if (quoted) {
    throw std::invalid_argument("unbalanced double quote in command line " +
                                std::string(commandLine));
  }
  if (inWord) arguments.push_back(current);
  return arguments;
}

std::string quoteServiceArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');  // each doubled, plus one for the quote
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');  // they stand before the closing quote
  quoted += '"';
  return quoted;
}

}  // namespace Tessam
