/*
 * Keeps fixed key tables for the error and statistics managers and writes them, with the other
 * sections an application needs, into a configuration root. writeApplicationSettings() is the
 * widest entry: it writes the log, execution and thread sections itself and goes through
 * writeRemoteSettings() and writeErrorManagerSettings() for the rest. Both tables are
 * function-local statics, built on the first call and handed out by reference from then on.
 */
#include "support/StandardSettings.h"

#include "support/ConfigurationRoot.h"

namespace support {

const RemoteSettingKeys& errorManagerSettings() {
  static const RemoteSettingKeys keys = {{"MAX MESSAGES TO PROCESS", "0"},
                                         {"OPERATIONAL", "YES"},
                                         {"TASK PRIORITY", "1"},
                                         {"THREAD NAME", "NULL"},
                                         {"UPDATE CYCLES", "1"}};
  return keys;
}

const RemoteSettingKeys& statisticsManagerSettings() {
  static const RemoteSettingKeys keys = {{"ACTION DAY OF WEEK", "EVERY DAY"},
                                         {"ACTION FREQUENCY", "ONCE PER DAY"},
                                         {"ACTION TIME", "03:00"},
                                         {"OPERATIONAL", "YES"},
                                         {"TASK PRIORITY", "1"},
                                         {"THREAD NAME", "NULL"}};
  return keys;
}

void writeErrorManagerSettings(const ConfigurationRoot& root, const std::string& profile) {
  root.write(profile, "ERROR MANAGER", errorManagerSettings());
  root.write(profile, "STATISTICS MANAGER", statisticsManagerSettings());
}

void writeApplicationSettings(const ConfigurationRoot& root) {
  root.write("MAIN", "LOG FILE",
             {{"LOGGING LEVEL", "60"},
              {"SIZE LIMIT", "10000000"},
              {"FILE NAME", root.file("kelvara.log")}});
  root.write("MAIN", "EXECUTION ENVIROMENT", {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
  writeRemoteSettings(root);
  // Without a profile the default "MAIN" applies, the profile of the log and execution sections
  // above.
  writeErrorManagerSettings(root);
  root.write("THREADS", "DEFAULT",
             {{"PRIORITY LEVEL", "NO CHANGE"},
              {"MAX SLEEP TIME", "1000"},
              {"EXIT AFTER EXCEPTION", "NO"}});
  // No keys of its own: the values for workers stand in DEFAULT above.
  root.write("THREADS", "MAIN", {});
}

}  // namespace support
