#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

// A child process for end-to-end tests: the real program started with posix_spawn, its
// standard input a pipe the test writes to, its standard output and standard error
// collected separately. Every wait takes a deadline. The destructor kills the child
// (SIGKILL) when it is still running and reaps it, so no test leaves a process behind.
//
// One thread uses an object at a time. Start failures throw std::runtime_error.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

class Process {
 public:
  struct Options {
    // NAME=VALUE entries added to (or replacing entries of) the test's own environment.
    std::vector<std::string> environment;
    // Where the child starts; empty: the test's current directory.
    std::string workingDirectory;
  };

  // Starts program (a path) with the arguments behind argv[0] = program.
  Process(const std::string& program, const std::vector<std::string>& arguments);
  Process(const std::string& program, const std::vector<std::string>& arguments,
          const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }

  // Writes the text to the child's standard input. False when the child no longer
  // reads it (the pipe is closed).
  bool write(const std::string& text);
  // Ends the child's standard input.
  void closeInput();

  // Collects output until the standard error stream holds text at or after position
  // `from`, the streams end, or the timeout passes. Answers the position just behind
  // the first match, or nullopt.
  std::optional<std::size_t> waitForError(const std::string& text,
                                          std::chrono::milliseconds timeout,
                                          std::size_t from = 0);

  // Waits for the child to end, collecting its output. Answers the exit status, or 128
  // plus the signal number for a child killed by a signal; nullopt when the timeout
  // passed first (the child keeps running).
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Sends the signal when the child has not been reaped yet.
  void kill(int signal);

  // Output collected so far.
  const std::string& error() const { return error_; }
  const std::string& output() const { return output_; }

  // Starts the program, closes its input at once and waits for it to end. Throws
  // std::runtime_error when it is still running after the timeout.
  struct Result {
    int status = -1;
    std::string output;
    std::string error;
  };
  static Result run(const std::string& program, const std::vector<std::string>& arguments,
                    const Options& options, std::chrono::milliseconds timeout);

 private:
  // Reads what the pipes offer, waiting at most `wait`; false when both have ended.
  bool pump(std::chrono::milliseconds wait);
  bool reap(bool block);

  int pid_ = -1;
  int input_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  std::string output_;
  std::string error_;
  std::optional<int> status_;
};

}  // namespace support

#endif  // TESTS_SUPPORT_PROCESS_H
