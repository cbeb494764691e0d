#ifndef PLATFORM_SERVICECONSOLESIGNALS_H
#define PLATFORM_SERVICECONSOLESIGNALS_H

// Stop requests to a service host that runs in the console, where the operator would
// type EXIT: SIGINT (Ctrl-C at the terminal) and SIGTERM (kill, a process supervisor).
// The service dispatcher turns them into the stop control of a service; in the console
// the main thread blocks reading the operator's lines, and a request has to end that
// read.
//
// While an object exists:
// - the first request sets stopRequested() and puts an empty input (/dev/null) in place
//   of the standard input, so that the read the console waits in, and every later one,
//   ends as at the end of the input: the console leaves as after EXIT, and the program
//   shuts down as usual;
// - a second request ends the process at once with the signal's default action, so that
//   a shutdown that hangs cannot hold the program.
// A SIGINT that is ignored when the object is made (a program started in the background
// by a shell) stays ignored.
//
// The requests are taken on the thread that makes the object (the console's), which
// must also destroy it; the object unblocks them there for its lifetime. Threads started
// inside runWithRequestsBlocked() keep them blocked for good, so that the application's
// workers never see one. A request that reaches any other thread is passed on to the
// console thread; that thread's blocking call is restarted, or fails with EINTR where the
// system never restarts it (poll, sleeps).
//
// One object per process at a time: a second one throws std::logic_error; a failure of
// the system throws std::system_error. The destructor puts back the previous handlers and
// the console thread's signal mask; the standard input stays as the request left it.

#include <functional>
#include <string>

namespace Tessam {

class ServiceConsoleSignals {
 public:
  ServiceConsoleSignals();
  ~ServiceConsoleSignals();
  ServiceConsoleSignals(const ServiceConsoleSignals&) = delete;
  ServiceConsoleSignals& operator=(const ServiceConsoleSignals&) = delete;

  // Runs action with SIGINT and SIGTERM blocked in the calling thread, which hands the
  // block on to every thread that action starts. The calling thread's own block ends
  // with action, also when it throws: a request that came meanwhile is taken then.
  static void runWithRequestsBlocked(const std::function<void()>& action);

  // True once a request has come while an object exists; false again when it is gone.
  // Safe from any thread.
  static bool stopRequested();
  // The first request's signal, "SIGINT" or "SIGTERM"; empty while none has come.
  static std::string stopSignal();
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICECONSOLESIGNALS_H
