#ifndef HOST_ADMIN_PASSWORDPROMPT_H
#define HOST_ADMIN_PASSWORDPROMPT_H

// Asks for a password on the controlling terminal (/dev/tty, not standard input, which
// may carry the commands), with echo off while it is typed. A signal that ends the
// program meanwhile (an interrupt, a hang-up) gives the terminal its echo back first.

#include <string>

namespace admin {

// Writes the prompt to the terminal and answers the line typed, without its line end.
// No terminal to ask on, or one that cannot be read, throws std::runtime_error.
std::string askPassword(const std::string& prompt);

}  // namespace admin

#endif  // HOST_ADMIN_PASSWORDPROMPT_H
