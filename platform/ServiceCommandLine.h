#ifndef PLATFORM_SERVICECOMMANDLINE_H
#define PLATFORM_SERVICECOMMANDLINE_H

// The command line of an installed service is one text, as the service host builds
// it: the program, then its arguments, separated by blanks or tabs. Double quotes
// group an argument that holds blanks ("/opt/my dir/kelvara"); they may start or end
// anywhere in a word. A backslash is an ordinary character except before a double
// quote: 2n backslashes and a quote give n backslashes and a grouping quote, 2n+1
// backslashes and a quote give n backslashes and a literal quote. Pure functions,
// safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace Tessam {

// Splits the command line into the program and its arguments. A double quote that is
// never closed throws std::invalid_argument ("unbalanced double quote in command line
// ..."). A blank command line gives an empty vector.
std::vector<std::string> splitServiceCommandLine(std::string_view commandLine);

// The argument as it must stand in a command line so that splitting gives it back:
// unchanged when it is not empty and holds no blank, tab or double quote, otherwise
// in double quotes with the backslashes the rules above need.
std::string quoteServiceArgument(std::string_view argument);

}  // namespace Tessam

#endif  // PLATFORM_SERVICECOMMANDLINE_H
