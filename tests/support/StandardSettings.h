#ifndef TESTS_SUPPORT_STANDARDSETTINGS_H
#define TESTS_SUPPORT_STANDARDSETTINGS_H

// The settings of the error manager and its statistics manager, for fixtures that start a
// whole application with the framework's factory (which always makes an error manager):
// both on no worker (THREAD NAME NULL), so nothing runs unless a test drives it; and the
// whole set of settings an application needs. Write them before the store reads the
// profile "MAIN".

#include <string>

#include "support/RemoteSettings.h"

namespace support {

// The sections "ERROR MANAGER" and "STATISTICS MANAGER" of the profile ("MAIN" for the
// application's, a system's own profile for a system's).
const RemoteSettingKeys& errorManagerSettings();
const RemoteSettingKeys& statisticsManagerSettings();

void writeErrorManagerSettings(const ConfigurationRoot& root, const std::string& profile = "MAIN");

// Everything a framework application needs to start, quietly: the log file (level 60,
// "kelvara.log" in the root), the execution environment on no worker, the telnet daemon
// and the security system (RemoteSettings.h), the error manager and statistics manager
// above, worker defaults (1 ms sleeps, no exit after an exception) and one worker MAIN.
void writeApplicationSettings(const ConfigurationRoot& root);

}  // namespace support

#endif  // TESTS_SUPPORT_STANDARDSETTINGS_H
