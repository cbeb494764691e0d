#include "platform/ServiceSystemd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

// Only the unit text can be checked here: the machine that runs the tests has no systemd.
TEST(ServiceSystemdTest, UnitTextQuotesAndEscapesTheCommandLine) {
  EXPECT_EQ("kelvara.service", Tessam::ServiceSystemd::unitName("KELVARA"));
  EXPECT_EQ(
      "[Unit]\n"
      "Description=Kelvara 100%% network administration\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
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

TEST(ServiceSystemdTest, TellsTheNotifySocketWhenReadyStoppingOrWhy) {
  using Tessam::ServiceReport;
  struct Case {
    std::uint32_t state;
    bool ready;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {Tessam::kServiceRunning, false, "", ""},  // running, still initialising
      {Tessam::kServiceRunning, true, "", "READY=1\n"},
      {Tessam::kServiceStopPending, false, "", "STOPPING=1\n"},
      {Tessam::kServiceStopped, false, "no configuration in /x:\nMAIN/LOG FILE",
       "STATUS=no configuration in /x: MAIN/LOG FILE\n"},
  };
  support::TempDir directory;
  const std::string path = directory.path() + "/notify";
  const int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(0, ::bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  const timeval deadline{5, 0};
  ASSERT_EQ(0, ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline));
  support::ScopedVariable socketName("NOTIFY_SOCKET", path.c_str());

  Tessam::ServiceSystemd systemd("/tmp/units");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ServiceReport report;
    report.status.currentState = c.state;
    report.ready = c.ready;
    report.reason = c.reason;
    EXPECT_EQ(c.message, Tessam::ServiceSystemd::notification(report));
    systemd.reportStatus("KELVARA", report);
    if (std::string(c.message).empty()) continue;
    char received[512];
    const ssize_t size = ::recv(receiver, received, sizeof received, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(c.message, std::string(received, static_cast<std::size_t>(size)));
  }
  ::close(receiver);
}

}  // namespace
