#include <gtest/gtest.h>

#include <string>

#include "Watchdog.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/Strings.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetClientConnection.h"
#include "remote/TelnetDaemon.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/RemoteSettings.h"
#include "support/StandardSettings.h"

namespace {

using remote_test::Watchdog;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::TelnetClientConnection;

// The application as the framework starts it, with a telnet client on its daemon.
class RemoteApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeApplicationSettings(root_);
    application_ = factory_.createApplication();
    application_->initialize();
  }
  void TearDown() override { support::destroyApplication(application_); }

  std::string command(const std::string& line) {
    return application_->processInput(line, DCComponent::kConsoleLevel, "TEST");
  }

  support::ConfigurationRoot root_;
  DCApplicationFactory factory_;
  DCApplication* application_ = nullptr;
};

TEST_F(RemoteApplicationTest, ServesOnceStartedAndGoesWithTheApplication) {
  DCApplication& application = *application_;
  ASSERT_NE(0, application.telnetDaemon().listeningPort());
  EXPECT_EQ(0u, application.securitySystem().defaultAccessLevel());
  // Both stay while the application runs.
  EXPECT_TRUE(Tessam::startsWith(command("REMOVE COMPONENT TELNET DAEMON"), "ERROR"));
  EXPECT_TRUE(Tessam::startsWith(command("REMOVE COMPONENT SECURITY SYSTEM"), "ERROR"));
  EXPECT_TRUE(Tessam::startsWith(
      command("TELNET DAEMON:REMOVE COMPONENT TELNET DAEMON THREAD"), "ERROR"));

  // The kernel takes the connection at once; the daemon greets it once start-up is over.
  TelnetClientConnection client("127.0.0.1", application.telnetDaemon().listeningPort());
  Watchdog watchdog(client);
  application.postInitializationSemaphore();
  client.connect();
  EXPECT_EQ("0\r\n", client.sendCommand("SECURITY SYSTEM:LEVEL"));
  EXPECT_EQ("ERROR: this command can only be issued by operator\r\n",
            client.sendCommand("DIRS /"));

  // The teardown shuts the connection down while its worker waits for the next line.
  support::destroyApplication(application_);
  char byte = 0;
  EXPECT_EQ(0u, client.read(&byte, 1));
}

}  // namespace
