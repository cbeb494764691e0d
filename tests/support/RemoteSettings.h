#ifndef TESTS_SUPPORT_REMOTESETTINGS_H
#define TESTS_SUPPORT_REMOTESETTINGS_H

// The settings that an application's telnet daemon and security system need to start,
// for fixtures that start a whole application: the daemon on a free port (PORT 0)
// accepting only the local computer, on its private worker only (THREAD NAME NULL);
// the security system at default level 0 with group names no user has, its sweep on no
// worker. Write them before the store reads the profile "MAIN".

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

class ConfigurationRoot;

using RemoteSettingKeys = std::vector<std::pair<std::string, std::string>>;

// The sections "MAIN/TELNET DAEMON" and "MAIN/SECURITY SYSTEM".
const RemoteSettingKeys& telnetDaemonSettings();
const RemoteSettingKeys& securitySystemSettings();

void writeRemoteSettings(const ConfigurationRoot& root);

// "MAIN/SECURITY SYSTEM" as securitySystemSettings() but with this default access level
// (what telnet lines without a session may do) and its sweep on the named worker.
void writeSecuritySystemSettings(const ConfigurationRoot& root, std::uint32_t defaultLevel,
                                 const std::string& threadName);

}  // namespace support

#endif  // TESTS_SUPPORT_REMOTESETTINGS_H
