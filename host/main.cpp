// The hosting executable: builds the factory and the service host and hands the command
// line to the host, which runs the program in the console, runs it as the service, or
// installs, starts, stops or removes the service.
//
//   kelvara [CONFIGDIR] [-INSTALL | -AUTOSTARTUP | -DELETE | -START | -STOP | -SERVICE]
//   kelvara --help | -h | --version
//
// --help, -h and --version are the executable's own: wherever they stand, the first of
// them is answered on standard output and nothing else is done. Everything else of the
// command line is the host's (source/hosting/ApplicationService.h).
//
// The exit status is 0 when the chosen action completed, 1 when it failed.

#include <iostream>
#include <string_view>

#include "hosting/ApplicationService.h"
#include "product/ZedazuvoFactory.h"

namespace {

const char* const kUsage =
    "Usage: kelvara [CONFIGDIR] [SWITCH]\n"
    "       kelvara --help | -h | --version\n"
    "\n"
    "Without a switch, runs the Kelvara network administration service in the console:\n"
    "commands are typed at the prompt \"DC >\" (replies on standard error); EXIT or BYE,\n"
    "the end of the input, SIGINT (Ctrl-C) or SIGTERM shut it down; a second signal ends\n"
    "it at once. With a switch, installs, starts, stops or removes the service KELVARA.\n"
    "\n"
    "CONFIGDIR  the configuration directory (default: the current directory): one\n"
    "           directory per profile (MAIN, THREADS, ...) holding one file per\n"
    "           application; start-up needs at least MAIN/LOG FILE, and creates nothing\n"
    "           in a directory without it. Operators' changes are written back there.\n"
    "           A directory given before a switch applies to that switch. An example:\n"
    "           share/kelvara/examples/demo under the installation prefix.\n"
    "\n"
    "Switches (any case, written with - or /):\n"
    "  -INSTALL       install the service with CONFIGDIR, started on demand\n"
    "  -AUTOSTARTUP   install the service with CONFIGDIR, started with the system\n"
    "  -START         start the installed service; returns once it has started or has\n"
    "                 ended, with the reason it gave\n"
    "  -STOP          stop the service and wait until it has stopped\n"
    "  -DELETE, -UNINSTALL\n"
    "                 remove the service (it must be stopped)\n"
    "  -SERVICE       run as the service (the command line the service manager starts)\n"
    "  -h, --help     print this text\n"
    "  --version      print the version\n"
    "\n"
    "Services are kept in the built-in registry, a directory (see KELVARA_SERVICE_DIR),\n"
    "or, where systemd runs and KELVARA_SERVICE_DIR is not set, as the systemd unit\n"
    "/etc/systemd/system/kelvara.service.\n"
    "\n"
    "Log: the file named by FILE NAME in CONFIGDIR/MAIN/LOG FILE. The console, and the\n"
    "host's own messages, go to standard error; a service's standard error goes to\n"
    "/dev/null under the built-in registry and to the journal under systemd.\n"
    "\n"
    "Environment:\n"
    "  KELVARA_SERVICE_DIR       directory of the built-in service registry (default\n"
    "                            /var/lib/kelvara/services); when set, the registry is\n"
    "                            used even where systemd runs\n"
    "  KELVARA_FTP_CA_FILE       a file of further trusted certificates (PEM) to check\n"
    "                            FTPS servers with, for a server with its own certificate\n"
    "  KELVARA_SHUTDOWN_COMMAND  program that the reboot tasks run instead of\n"
    "                            \"ssh -o BatchMode=yes HOST shutdown ...\"; it gets the host,\n"
    "                            the reboot and force flags, the delay in seconds and the\n"
    "                            message as separate arguments\n"
    "  HOME                      its .netrc holds the passwords of FTP URLs written\n"
    "                            without one\n"
    "\n"
    "Exit status: 0 when the action completed, 1 when it failed.\n";

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
    } else if (argument == "--version") {
      std::cout << "kelvara " << KELVARA_VERSION << "\n";
    } else {
      continue;
    }
    // A text that could not be written (a full disk, a closed pipe) is a failure.
    return std::cout.flush() ? 0 : 1;
  }

  // The factory outlives the host, and the host (with the application it created) is
  // gone before static destruction begins.
  Zedazuvo::ZedazuvoFactory factory;
  int status = 0;
  {
    Application::ApplicationService service(factory, "KELVARA",
                                            "Kelvara network administration service");
    service.setHelpHint("see kelvara --help");
    service.serviceMain(argc, argv);
    status = service.exitCode();
  }
  return status;
}
