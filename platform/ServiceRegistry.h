#ifndef PLATFORM_SERVICEREGISTRY_H
#define PLATFORM_SERVICEREGISTRY_H

// The built-in service registry: one record per installed service in a directory,
// NAME.service (display name, start type, command line) and NAME.status, which the
// running service keeps current through ServiceDispatcher (state, process id, the rest
// of the status record, whether its start-up is complete, and the one-line reason it
// gave for ending, which stays there after the process has gone). Both are written
// atomically (temporary file, rename).
//
// start launches the recorded command line, with the start arguments appended, as a
// detached process: a session of its own, the root directory as current directory,
// standard streams on /dev/null, reparented away from the caller (no zombie is left
// behind), and KELVARA_SERVICE_DIR naming this directory, so that its dispatcher
// reports here. Before the program runs, the status says start pending with its id.
// stop sends SIGTERM to the recorded process, when the status says it runs and that
// very process (id and start time) still exists. A status whose process is gone reads
// as stopped; if it had not reported itself stopped, with Win32 exit code 1067 (the
// process ended unexpectedly). delete refuses a running service.

#include <string>

#include "platform/ServiceBackend.h"

namespace Tessam {

class ServiceRegistry : public ServiceBackend {
 public:
  static constexpr const char* kDefaultDirectory = "/var/lib/kelvara/services";
  static constexpr std::uint32_t kErrorProcessAborted = 1067;

  // The directory is made absolute at once; it is created by the first createService().
  explicit ServiceRegistry(const std::string& directory);

  const std::string& directory() const { return directory_; }
  std::string recordPath(const std::string& name) const;
  std::string statusPath(const std::string& name) const;

  void createService(const std::string& name, const std::string& displayName,
                     std::uint32_t startType, const std::string& commandLine) override;
  bool isInstalled(const std::string& name) override;
  void startService(const std::string& name, const std::vector<std::string>& arguments) override;
  void stopService(const std::string& name) override;
  ServiceReport queryReport(const std::string& name) override;
  int processId(const std::string& name) override;
  void deleteService(const std::string& name) override;

  // The service must be installed here; its status is written with this process's id.
  void checkCanRun(const std::string& name) override;
  void reportStatus(const std::string& name, const ServiceReport& report) override;

  // The stored definition of an installed service.
  std::string displayName(const std::string& name);
  std::uint32_t startType(const std::string& name);
  std::string commandLine(const std::string& name);

 private:
  std::string directory_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICEREGISTRY_H
