#ifndef PLATFORM_EXTERNALCOMMAND_H
#define PLATFORM_EXTERNALCOMMAND_H

// Runs another program with an argument vector and waits for it, with a time-out and a
// cancellation check. No shell is involved: the arguments reach the program exactly as
// given, whatever characters they hold.
//
// The program is looked up on PATH when its name holds no "/". It runs in a process
// group of its own, so that it and everything it started can be ended together; its
// standard input, output and error are /dev/null, and no other descriptor of this
// process reaches it (whether close-on-exec or not). Signals start with their default
// actions and none blocked.
//
// A command that is still running when the time-out passes or the cancellation check
// answers true is ended: SIGTERM to its group, then, after the grace period, SIGKILL to
// the group, whether the program has ended by then or not (what it left behind goes
// too). The program itself is always reaped before run() returns or throws, so it never
// stays behind as a zombie. Processes of the group other than the program are not
// children of this process; they are reaped by whoever adopts them.
//
// Threads: an object is used by one thread at a time; several threads may run commands
// at the same time, each with its own object.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Tessam {

class ExternalCommand {
 public:
  enum class Ending {
    kExited,     // the program ended by itself; value() is its exit status
    kSignalled,  // a signal ended it (not one of ours); value() is the signal number
    kTimedOut,   // still running at the time-out: ended by us
    kCancelled,  // the cancellation check answered true: ended by us, or never started
  };

  struct Result {
    Ending ending = Ending::kExited;
    int value = 0;  // exit status or signal number; 0 for kTimedOut and kCancelled
  };

  static constexpr std::chrono::milliseconds kDefaultTimeout{60000};
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};
  // How often the cancellation check is asked at most while the program runs.
  static constexpr std::chrono::milliseconds kCheckInterval{50};

  // arguments: the program first, then its arguments. An empty vector or an empty
  // program name throws std::invalid_argument.
  explicit ExternalCommand(std::vector<std::string> arguments);

  // How long run() lets the program run. Default kDefaultTimeout.
  ExternalCommand& setTimeout(std::chrono::milliseconds timeout);
  // How long an ended program is given between SIGTERM and SIGKILL. Default kDefaultGrace.
  ExternalCommand& setGrace(std::chrono::milliseconds grace);
  // Asked on the thread of run(), before the program starts and then at least every
  // kCheckInterval; true ends the program (kCancelled). Empty: never cancelled. An
  // exception from it ends the program (SIGKILL to its group, reaped) and passes on.
  ExternalCommand& setCancellation(std::function<bool()> cancelled);

  // Starts the program and waits until it ends or is ended. Throws std::system_error
  // with the error number when it cannot be started (ENOENT: no such program on PATH,
  // EACCES: not executable) or cannot be waited for; nothing is left running then.
  Result run() const;

  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::vector<std::string> arguments_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::chrono::milliseconds grace_ = kDefaultGrace;
  std::function<bool()> cancelled_;
};

}  // namespace Tessam

#endif  // PLATFORM_EXTERNALCOMMAND_H
