#ifndef PLATFORM_SERVICEDISPATCHER_H
#define PLATFORM_SERVICEDISPATCHER_H

// Runs a service in the process that the service manager started: the service main
// runs on a thread of its own, while the calling thread waits for stop requests and
// hands them to the control handler that the service main registers.
//
// Stop requests are SIGTERM (what ServiceHandle::stop() sends) and SIGINT. run()
// blocks both in the calling thread, so every thread started after it (the service
// main's and all that it starts) has them blocked too, and the dispatcher receives
// them through a signal descriptor. For the time of run(), a request delivered to a
// thread that existed before and does not block them is caught by a handler that
// passes it on the same way, instead of ending the process. Each request becomes
// the control code kServiceControlStop for the handler, on the dispatcher's thread;
// one that comes before the handler is registered is delivered on registration.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tessam {

class Service;
class ServiceBackend;

class ServiceDispatcher {
 public:
  // Called with (argument count, argument vector): the service name first, then the
  // arguments that were given to run().
  using ServiceMain = std::function<void(std::uint32_t, char**)>;
  using ControlHandler = std::function<void(std::uint32_t)>;

  // Runs the service main and returns once it has returned; the service has then
  // reported itself stopped (if it had not, run() reports the stopped state for it,
  // with Win32 exit code 1 and, unless the service gave one, the exception's text as
  // its reason when the main threw). An exception thrown by the service main or the
  // handler is rethrown here once the service has stopped.
  // Fails before starting anything when the backend does not know the service
  // ("service NAME is not installed") or when a dispatcher already runs in this
  // process (std::logic_error). The backend defaults to ServiceBackend::local().
  static void run(Service& service, const ServiceMain& serviceMain,
                  const std::vector<std::string>& arguments = {});
  static void run(Service& service, const ServiceMain& serviceMain,
                  const std::vector<std::string>& arguments, ServiceBackend& backend);

  // Registers the handler of the service that run() is running under this name; a
  // later registration replaces it. Any other name is a std::logic_error.
  static void registerControlHandler(const std::string& serviceName, ControlHandler handler);

  // For Service::refreshStatus(): reports the record when run() is running this
  // service; returns false (nothing reported) otherwise.
  static bool reportStatus(const Service& service);
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICEDISPATCHER_H
