#ifndef PLATFORM_SERVICESYSTEMD_H
#define PLATFORM_SERVICESYSTEMD_H

// Installed services as systemd units, where systemd is the running init system:
// createService writes /etc/systemd/system/<name in lower case>.service and reloads
// systemd (and enables the unit for automatic start); start, stop, query and delete
// drive systemctl. stop returns without waiting for the unit to stop. Units are of type
// notify: the service process tells systemd on the socket it names (NOTIFY_SOCKET) when
// its start-up is complete (READY=1), why it ends (STATUS=<reason>) and that it is
// stopping (STOPPING=1), so the unit becomes active only once the application has
// initialised. queryStatus maps the unit's ActiveState onto the designed states, and
// queryReport counts an active unit as ready and gives a failed unit's reason as the
// last line its last run wrote to the journal (journalctl; when that cannot be read,
// "see journalctl -u <unit>").
// Start arguments cannot be handed to a unit: a start with arguments is refused.
// A failing systemctl throws std::runtime_error with its own message:
//   "systemctl start kelvara.service failed: ..."

#include <string>

#include "platform/ServiceBackend.h"

namespace Tessam {

class ServiceSystemd : public ServiceBackend {
 public:
  static constexpr const char* kUnitDirectory = "/etc/systemd/system";

  explicit ServiceSystemd(const std::string& unitDirectory = kUnitDirectory);

  // True when systemd is the running init system (/run/systemd/system exists).
  static bool isRunningInit();
  // "KELVARA" -> "kelvara.service".
  static std::string unitName(const std::string& serviceName);
  // The unit file for a service with this display name and command line (split as in
  // ServiceCommandLine.h; the words are quoted and escaped for systemd).
  static std::string unitText(const std::string& displayName, const std::string& commandLine);
  std::string unitPath(const std::string& serviceName) const;

  void createService(const std::string& name, const std::string& displayName,
                     std::uint32_t startType, const std::string& commandLine) override;
  bool isInstalled(const std::string& name) override;
  void startService(const std::string& name, const std::vector<std::string>& arguments) override;
  void stopService(const std::string& name) override;
  ServiceReport queryReport(const std::string& name) override;
  int processId(const std::string& name) override;
  void deleteService(const std::string& name) override;

  void checkCanRun(const std::string& name) override;
  // Tells systemd what changed (see above) when the process was started with a
  // NOTIFY_SOCKET; nothing otherwise. A message that cannot be sent is dropped.
  void reportStatus(const std::string& name, const ServiceReport& report) override;
  // The notification for a report, as systemd reads it ("READY=1\nSTATUS=...\n"); empty
  // when there is nothing to say.
  static std::string notification(const ServiceReport& report);

 private:
  std::string unitDirectory_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICESYSTEMD_H
