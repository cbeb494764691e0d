#include "platform/ServiceSystemd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the unit text can be checked here: the machine that runs the tests has no systemd.
TEST(ServiceSystemdTest, UnitTextQuotesAndEscapesTheCommandLine) {
  EXPECT_EQ("kelvara.service", Tessam::ServiceSystemd::unitName("KELVARA"));
  EXPECT_EQ(
      "[Unit]\n"
      "Description=Kelvara 100%% network administration\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=\"/opt/kel vara/bin/kelvara\" \"/etc/my config\" -service $$HOME \"a\\\\b\"\n"
      "KillSignal=SIGTERM\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      Tessam::ServiceSystemd::unitText(
          "Kelvara 100% network administration",
          "\"/opt/kel vara/bin/kelvara\" \"/etc/my config\" -service $HOME a\\b"));
}

TEST(ServiceSystemdTest, UnitFileIsNamedInLowerCaseInTheUnitDirectory) {
  const Tessam::ServiceSystemd systemd("/tmp/units");
  EXPECT_EQ("/tmp/units/kelvara.service", systemd.unitPath("KELVARA"));
}

}  // namespace
