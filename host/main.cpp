// The hosting executable: builds the factory and the service host and hands the command
// line to the host, which runs the program in the console, runs it as the service, or
// installs, starts, stops or removes the service.
//
//   kelvara [CONFIGDIR] [-INSTALL | -AUTOSTARTUP | -DELETE | -START | -STOP | -SERVICE]
//
// The exit status is 0 when the chosen action completed, 1 when it failed.

#include "hosting/ApplicationService.h"
#include "product/ZedazuvoFactory.h"

int main(int argc, char* argv[]) {
  // The factory outlives the host, and the host (with the application it created) is
  // gone before static destruction begins.
  Zedazuvo::ZedazuvoFactory factory;
  int status = 0;
  {
    Application::ApplicationService service(factory, "KELVARA",
                                            "Kelvara network administration service");
    service.serviceMain(argc, argv);
    status = service.exitCode();
  }
  return status;
}
