// The one piece of the client that talks to the terminal directly: the framework's
// platform layer has no terminal, and only this program needs one.
#include "PasswordPrompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <system_error>

namespace admin {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to give the echo back: set before the echo goes off.
volatile std::sig_atomic_t terminal = -1;
termios savedSettings;

extern "C" void restoreAndEnd(int signal) {
  // Only async-signal-safe calls here.
  if (terminal >= 0) ::tcsetattr(terminal, TCSAFLUSH, &savedSettings);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The echo is off from construction to destruction, with the handlers in place.
class EchoOff {
 public:
  explicit EchoOff(int descriptor) {
    if (::tcgetattr(descriptor, &savedSettings) != 0) {
      const int err = errno;
      throw std::system_error(err, std::generic_category(), "cannot read the terminal settings");
    }
    terminal = descriptor;
    struct sigaction action {};
    action.sa_handler = restoreAndEnd;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios quiet = savedSettings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line end typed still shows, so the output goes on below
    if (::tcsetattr(descriptor, TCSAFLUSH, &quiet) != 0) {
      const int err = errno;
      restore();
      throw std::system_error(err, std::generic_category(), "cannot turn the terminal echo off");
    }
  }
  ~EchoOff() {
    ::tcsetattr(terminal, TCSAFLUSH, &savedSettings);
    restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void restore() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    terminal = -1;
  }

  struct sigaction previous_[std::size(kEndingSignals)]{};
};

// Closes the descriptor when the prompt is done with it.
struct Descriptor {
  explicit Descriptor(int value) : value_(value) {}
  ~Descriptor() { ::close(value_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int value_;
};

void writeAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(descriptor, text.data() + done, text.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw std::system_error(err, std::generic_category(), "cannot write to the terminal");
    }
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

std::string askPassword(const std::string& prompt) {
  const int descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), "cannot open the terminal to ask");
  }
  const Descriptor tty(descriptor);
  writeAll(descriptor, prompt);
  const EchoOff echoOff(descriptor);
  std::string password;
  for (;;) {
    char c = 0;
    const ssize_t count = ::read(descriptor, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int err = errno;
      throw std::system_error(err, std::generic_category(), "cannot read the terminal");
    }
    // The end of the input (Ctrl-D on an empty line) ends the password as a line end does.
    if (count == 0 || c == '\n') break;
    password += c;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace admin
