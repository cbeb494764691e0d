#ifndef PLATFORM_SERVICESYSTEMD_H
#define PLATFORM_SERVICESYSTEMD_H

// Installed services as systemd units, where systemd is the running init system:
// createService writes /etc/systemd/system/<name in lower case>.service and reloads
// systemd (and enables the unit for automatic start); start, stop, query and delete
// drive systemctl. stop returns without waiting for the unit to stop. systemd tracks
// the service process itself, so the status the dispatcher reports stays in the
// process; queryStatus maps the unit's ActiveState onto the designed states, and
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
  void reportStatus(const std::string& name, const ServiceReport& report) override;

 private:
  std::string unitDirectory_;
};

}  // namespace Tessam

#endif  // PLATFORM_SERVICESYSTEMD_H
