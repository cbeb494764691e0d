/*
 * Keeps the default keys of two sections of the profile "MAIN" in lists built once, and writes
 * them through a ConfigurationRoot, either unchanged or as a copy with two values replaced.
 */
#include "support/RemoteSettings.h"

#include "support/ConfigurationRoot.h"

namespace support {

const RemoteSettingKeys& telnetDaemonSettings() {
  static const RemoteSettingKeys keys = {{"ACCEPT CONNECTIONS FROM", "127.0.0.1"},
                                         {"EXIT AFTER EXCEPTION", "NO"},
                                         {"MAX SLEEP TIME", "1000"},
                                         {"OPERATIONAL", "YES"},
                                         {"PORT", "0"},
                                         {"PRIORITY LEVEL", "NO CHANGE"},
                                         {"THREAD NAME", "NULL"}};
  return keys;
}

const RemoteSettingKeys& securitySystemSettings() {
  static const RemoteSettingKeys keys = {
      {"ADMINISTRATORS GROUP NAME", "kelvara-test-no-such-group"},
      {"DEFAULT ACCESS LEVEL", "0"},
      {"OPERATIONAL", "YES"},
      {"OPERATORS GROUP NAME", "kelvara-test-no-such-group"},
      {"SESSION TIMEOUT", "600000"},
      {"THREAD NAME", "NULL"}};
  return keys;
}

void writeRemoteSettings(const ConfigurationRoot& root) {
  root.write("MAIN", "TELNET DAEMON", telnetDaemonSettings());
  root.write("MAIN", "SECURITY SYSTEM", securitySystemSettings());
}

void writeSecuritySystemSettings(const ConfigurationRoot& root, std::uint32_t defaultLevel,
                                 const std::string& threadName) {
  // A copy, because securitySystemSettings() hands out the one list shared by all callers;
  // changing that would alter the defaults for later fixtures.
  RemoteSettingKeys keys = securitySystemSettings();
  // The values are bound by reference, so the assignments land in the copy. Level 2 becomes the
  // text "2"; the other keys keep their defaults and their order.
  for (auto& [key, value] : keys) {
    if (key == "DEFAULT ACCESS LEVEL") value = std::to_string(defaultLevel);
    if (key == "THREAD NAME") value = threadName;
  }
  root.write("MAIN", "SECURITY SYSTEM", keys);
}

}  // namespace support
