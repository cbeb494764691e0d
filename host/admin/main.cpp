// kelvara-admin: the command-line client of a running service's telnet port, for
// scripts and fleets. It sends each command given (or each line of standard input),
// prints each reply on standard output without the prompt, and tells by its exit status
// whether a reply was an error, the connection failed or the login was refused (see
// kUsage).
//
//   KELVARA_PASSWORD=... kelvara-admin -H host -p 2323 -u alice "LOG FILE:MODIFY LOGGING LEVEL=50"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PasswordPrompt.h"
#include "configuration/Configuration.h"
#include "configuration/KeyLocation.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "remote/AbstractDaemon.h"
#include "remote/TelnetAdminSession.h"
#include "remote/TelnetDaemon.h"

namespace {

// The exit statuses; kUsage lists them for the user.
enum ExitStatus : int {
  // Scripts branch on these numbers, so a change here is a change of the program's interface, and
  // the list in kUsage has to follow it. Two of them cover more than their names: kBadCommandLine
  // also answers a configuration directory that gives no port, and kConnectionBroken also answers
  // a failed standard output and an exception that reaches main().
  kAllAnswered = 0,
  kErrorReply = 1,
  kBadCommandLine = 2,
  kNoConnection = 3,
  kLoginFailed = 4,
  kConnectionBroken = 5,
};

constexpr const char* kProgram = "kelvara-admin";
constexpr const char* kPasswordVariable = "KELVARA_PASSWORD";
// Shown beside the session by SECURITY SYSTEM:USERS.
constexpr const char* kLoginRemark = "kelvara-admin";
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
constexpr std::chrono::milliseconds kDefaultReplyTimeout{30000};
// A day: longer waits are taken for typing mistakes.
constexpr double kMaxTimeoutSeconds = 86400;
constexpr std::string_view kErrorWord = "ERROR";

// The defaults, the variable name and the statuses are typed out here, not built from the
// constants above, so both places must change together: "default 30" is kDefaultReplyTimeout of
// 30000 ms. In this raw string a closing parenthesis ends the text just when a double quote
// follows it at once.
constexpr const char* kUsage = R"(Usage: kelvara-admin [OPTION]... [COMMAND]...

Sends each COMMAND to the telnet port of a running Kelvara service and prints each
reply on standard output, without the prompt. Without a COMMAND, each line of
standard input is one. Blank lines are skipped; EXIT or BYE ends the commands.

  -H, --host HOST            the service's host name or address (default 127.0.0.1)
  -p, --port PORT            its telnet port
  -c, --config DIR           take the port from the service's configuration
                             directory DIR ("PORT" of MAIN/TELNET DAEMON); --port
                             overrides it
  -u, --user USER            log in as USER (an account of the service's computer)
                             and send every command in that session; the password
                             comes from $KELVARA_PASSWORD, or is asked on the terminal
  -e, --stop-on-error        send nothing more after a reply beginning with ERROR
      --connect-timeout SEC  longest wait for the connection and its greeting
                             (default 10)
  -t, --timeout SEC          longest wait for each reply (default 30)
  -h, --help                 print this help and exit
  -V, --version              print the version and exit

Exit status:
  0  every command was answered and no reply began with ERROR
  1  a reply began with ERROR (the later commands were still sent, unless
     --stop-on-error)
  2  the command line was wrong, or DIR gave no port
  3  no connection: the host was not found or not reached, refused the
     connection, or sent no greeting within the connect timeout; nothing was sent
  4  the login failed: wrong user name or password, an account the service
     refuses, or no password to give; no command was sent
  5  the connection broke, or a reply did not come within the reply timeout, once
     connected (the commands before it were answered); or standard output failed

A password is never taken from the command line, where every user could read it.
)";

// A mistake on the command line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What parseOptions() gathers and run() works from. An empty configDirectory or user means the
// option was not given; the parser refuses empty values for both, so the two cases cannot be
// confused.
struct Options {
  std::string host = kDefaultHost;
  // When set, it wins over configDirectory, which is then not even read.
  std::optional<std::uint16_t> port;
  std::string configDirectory;
  std::string user;
  bool stopOnError = false;
  std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
  std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout;
  bool help = false;
  bool version = false;
  std::vector<std::string> commands;  // empty: standard input
};

// A port number from 1 to 65535, or nothing.
std::optional<std::uint16_t> portNumber(const std::string& text) {
  // The length is checked before the conversion, so at most 99999 ever reaches it and no long
  // digit string can overflow. "65536" passes here and fails the range check below; "002323" is
  // refused for its six characters.
  if (!Tessam::isAllDigits(text) || text.size() > 5) return std::nullopt;
  const unsigned long port = Tessam::toUnsigned(text);
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::chrono::milliseconds timeoutValue(const std::string& option, const std::string& text) {
  const double seconds = Tessam::isFloatingPoint(text) ? Tessam::toDouble(text) : -1;
  // Written as a negated comparison so that a NaN is refused too, since it compares false with
  // everything. Text that is no number arrives here as -1 and fails the same way. The limit in the
  // message is typed out and must match kMaxTimeoutSeconds.
  if (!(seconds > 0) || seconds > kMaxTimeoutSeconds) {
    throw UsageError("invalid " + option + " '" + text + "': seconds above 0, at most 86400");
  }
  // Rounded up so that a tiny positive value never becomes a wait of 0 ms: 0.0001 s is 0.1 ms and
  // gives 1 ms, while 1.5 s gives exactly 1500 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// Reads options up to the first argument that is not one, then takes all the rest as commands. Any
// mistake throws UsageError, which main() turns into status 2, even when --help was also given.
Options parseOptions(int argc, char* argv[]) {
  Options options;
  int i = 1;
  // The value of the option at i: after "=" or glued to a short option, else the next
  // argument.
  const auto value = [&](const std::string& name, std::optional<std::string> attached) {
    // An attached value counts even when empty: "--user=" yields an empty string, not the next
    // argument, and the caller's own check then refuses it.
    if (attached) return *attached;
    if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
    // Moves the shared index i onto the value, so the loop's own increment steps past it. The
    // value is taken whatever it looks like: "-u -e" logs in as "-e" and does not set
    // stop-on-error.
    return std::string(argv[++i]);
  };
  for (; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    // An empty argument or a lone "-" is a command as well. Options end here for good: in "STATUS
    // -e" the "-e" is sent as a second command.
    if (argument.size() < 2 || argument[0] != '-') break;  // the first command

    std::string name = argument;
    std::optional<std::string> attached;
    if (argument.starts_with("--")) {
      // The first equals sign splits, so a value may hold more of them: "--config=a=b" gives the
      // directory "a=b".
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        attached = argument.substr(equals + 1);
      }
    } else if (argument.size() > 2) {
      // "-p2323" becomes the name "-p" with "2323" attached. Short flags therefore cannot be
      // bundled: "-eV" is "-e" with the value "V", which flag() refuses.
      name = argument.substr(0, 2);
      attached = argument.substr(2);
    }

    const auto flag = [&] {
      if (attached) throw UsageError("option " + name + " takes no value");
      return true;
    };
    if (name == "-H" || name == "--host") {
      options.host = value(name, attached);
      if (options.host.empty()) throw UsageError("option " + name + " needs a host");
    } else if (name == "-p" || name == "--port") {
      const std::string text = value(name, attached);
      options.port = portNumber(text);
      if (!options.port) throw UsageError("invalid port '" + text + "': a number from 1 to 65535");
    } else if (name == "-c" || name == "--config") {
      options.configDirectory = value(name, attached);
      if (options.configDirectory.empty()) throw UsageError("option " + name + " needs a path");
    } else if (name == "-u" || name == "--user") {
      options.user = value(name, attached);
      if (options.user.empty()) throw UsageError("option " + name + " needs a user name");
    } else if (name == "-e" || name == "--stop-on-error") {
      options.stopOnError = flag();
    } else if (name == "--connect-timeout") {
      options.connectTimeout = timeoutValue(name, value(name, attached));
    } else if (name == "-t" || name == "--timeout") {
      options.replyTimeout = timeoutValue(name, value(name, attached));
    } else if (name == "-h" || name == "--help") {
      options.help = flag();
    } else if (name == "-V" || name == "--version") {
      options.version = flag();
    } else {
      throw UsageError("unknown option " + name);
    }
  }
  for (; i < argc; ++i) options.commands.emplace_back(argv[i]);
  // Checked after the loop because the options may come in any order. Help and version need no
  // service, hence no port.
  if (!options.help && !options.version && !options.port && options.configDirectory.empty()) {
    throw UsageError("no port: give --port or the configuration directory with --config");
  }
  return options;
}

// "PORT" of the telnet daemon in the configuration directory, read as the service reads
// it (references to other keys resolved). Failures throw std::runtime_error.
std::uint16_t configuredPort(const std::string& directory) {
  using Application::Configuration;
  using Application::TelnetDaemon;
  // Checked first: the store would create a missing profile directory.
  const std::string file = directory + "/MAIN/" + TelnetDaemon::kName;
  if (!Tessam::fileExists(file)) {
    throw std::runtime_error("no telnet daemon in " + directory + ": " + file + " is missing");
  }
  Configuration::setConfigPath(directory);
  std::string value;
  try {
    // Copied into a string of its own, because the configuration is destroyed before the value is
    // examined.
    value = Tessam::strip(Configuration::config().keyValue(Application::KeyLocation(
        "MAIN", TelnetDaemon::kName, Application::AbstractDaemon::kPortName)));
  } catch (...) {
    // The configuration is torn down on the failing path too, before the exception goes on to
    // run().
    Configuration::destroy();
    throw;
  }
  Configuration::destroy();
  const std::optional<std::uint16_t> port = portNumber(value);
  if (!port) {
    throw std::runtime_error(file + ": PORT = " + value + " is no port to connect to" +
                             (value == "0" ? " (the service takes any free one)" : ""));
  }
  return *port;
}

// The commands one by one: those of the command line (an argument holding line feeds is
// several), or the lines of standard input as they come.
class CommandSource {
 public:
  // Splits each argument at its line feeds: "A\nB" gives "A" and "B", and "A\n" gives "A" and an
  // empty line, which next() skips.
  explicit CommandSource(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
      std::size_t start = 0;
      for (std::size_t end; (end = argument.find('\n', start)) != std::string::npos;
           start = end + 1) {
        lines_.push_back(argument.substr(start, end - start));
      }
      lines_.push_back(argument.substr(start));
    }
    // Decided by the arguments, not by the lines left to send: a single empty argument sends
    // nothing and does not fall back to reading standard input.
    fromInput_ = arguments.empty();
  }

  // The next command; false at the end, or at EXIT or BYE. Blank lines are skipped.
  bool next(std::string& command) {
    for (;;) {
      if (fromInput_) {
        if (!std::getline(std::cin, command)) return false;
      } else {
        if (position_ == lines_.size()) return false;
        command = lines_[position_++];
      }
      // The stripped, upper-case copy serves the tests alone; the caller gets the line as it was
      // written. "exit" ends the commands in any case of letters, but "EXIT NOW" is sent like any
      // other command.
      const std::string word = Tessam::toUpper(Tessam::strip(command));
      if (word == "EXIT" || word == "BYE") return false;
      if (!word.empty()) return true;
    }
  }

 private:
  bool fromInput_ = false;
  std::vector<std::string> lines_;
  std::size_t position_ = 0;
};

// The reply with the line ends of this computer, ending in one.
bool print(const std::string& reply) {
  std::string text = Tessam::replaceAll(reply, "\r\n", "\n");
  // An empty reply thus still prints one blank line.
  if (!text.ends_with('\n')) text += '\n';
  // Flushed after each reply, so a script sees it before the next command goes out, and a full
  // disk or closed pipe shows up now instead of at exit.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void complain(const std::string& text) { std::cerr << kProgram << ": " << text << std::endl; }

// Settles the port and the password before connecting, so a mistake in either ends the program
// with nothing sent and no connection waits while someone types.
int run(const Options& options) {
  std::uint16_t port = 0;
  try {
    port = options.port ? *options.port : configuredPort(options.configDirectory);
  } catch (const std::exception& error) {
    complain(error.what());
    return kBadCommandLine;
  }

  std::string password;
  if (!options.user.empty()) {
    // A variable that is set but empty counts as a password given, and no prompt appears.
    if (const char* given = std::getenv(kPasswordVariable)) {
      password = given;
    } else {
      try {
        password =
            admin::askPassword("Password for " + options.user + " on " + options.host + ": ");
      } catch (const std::exception& error) {
        complain("no password for " + options.user + ": set " + kPasswordVariable +
                 " or run on a terminal (" + error.what() + ")");
        return kLoginFailed;
      }
    }
  }

  Application::TelnetAdminSession session(options.host, port, options.connectTimeout,
                                          options.replyTimeout);
  try {
    session.connect();
  } catch (const std::exception& error) {
    complain(error.what());
    return kNoConnection;
  }
  if (!options.user.empty()) {
    try {
      // A refusal is caught apart from other failures, and ahead of them, to keep status 4
      // distinct from a connection that broke during the login, status 5.
      session.login(options.user, password, kLoginRemark);
    } catch (const Application::TelnetAdminSession::LoginRefused& error) {
      complain(error.what());
      session.close();
      return kLoginFailed;
    } catch (const std::exception& error) {
      complain(error.what());
      return kConnectionBroken;
    }
  }

  // An error reply sticks: replies of OK, ERROR, OK end with status 1. A later broken connection
  // or failed output replaces it with 5.
  int status = kAllAnswered;
  CommandSource commands(options.commands);
  std::string command;
  while (commands.next(command)) {
    std::string reply;
    try {
      reply = session.send(command);
    } catch (const std::exception& error) {
      complain(error.what());
      status = kConnectionBroken;
      break;
    }
    if (!print(reply)) {
      complain("cannot write the replies to standard output");
      status = kConnectionBroken;
      break;
    }
    // Tested after printing, so the error reply itself is shown even when --stop-on-error ends the
    // loop here.
    if (Tessam::startsWith(reply, kErrorWord)) {
      status = kErrorReply;
      if (options.stopOnError) break;
    }
  }
  session.close();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& error) {
    complain(error.what());
    std::cerr << "Try '" << kProgram << " --help'." << std::endl;
    return kBadCommandLine;
  }
  if (options.help) {
    std::cout << kUsage;
    // The flush brings a write error to light while the exit status can still report it.
    return std::cout.flush() ? kAllAnswered : kConnectionBroken;
  }
  if (options.version) {
    std::cout << kProgram << " " << KELVARA_VERSION << std::endl;
    return kAllAnswered;
  }
  try {
    return run(options);
  } catch (const std::exception& error) {
    // Nothing above lets one through; a thread that cannot start, for one.
    complain(error.what());
    return kConnectionBroken;
  }
}
