#include "platform/ShutdownRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ExternalCommand.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;
using Tessam::ShutdownRequest;

using support::ScopedVariable;

const Strings kSsh = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=20", "--"};

Strings concat(Strings first, const Strings& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

ShutdownRequest request(const std::string& host, bool reboot, unsigned long delay,
                        std::optional<std::string> message, bool force = false) {
  ShutdownRequest made;
  made.host = host;
  made.reboot = reboot;
  made.force = force;
  made.delaySeconds = delay;
  made.message = std::move(message);
  return made;
}

class ShutdownRequestTest : public ::testing::Test {
 protected:
  ScopedVariable custom_{Tessam::kShutdownCommandVariable, nullptr};
};

TEST_F(ShutdownRequestTest, BuildsTheSshAndTheLocalCommand) {
  struct Case {
    ShutdownRequest request;
    Strings command;
  };
  const Case cases[] = {
      {request("pc1", true, 0, std::nullopt),
       concat(kSsh, {"pc1", "shutdown", "-r", "now"})},
      {request("10.0.0.5", false, 1, "bye", true),  // force has no shutdown flag
       concat(kSsh, {"10.0.0.5", "shutdown", "-h", "+1", "'bye'"})},
      {request("admin@pc1", true, 60, "it's\nnow"),
       concat(kSsh, {"admin@pc1", "shutdown", "-r", "+1", "'it'\\''s\nnow'"})},
      {request("[fe80::1%eth0]", true, 61, "-k"),  // an option-like message after "--"
       concat(kSsh, {"[fe80::1%eth0]", "shutdown", "-r", "+2", "--", "'-k'"})},
      {request("pc1", true, 30, ""), concat(kSsh, {"pc1", "shutdown", "-r", "+1"})},
      {request("", true, 120, "a b; $(x) 'q'"),
       {"shutdown", "-r", "+2", "a b; $(x) 'q'"}},
      {request("", false, 0, std::nullopt), {"shutdown", "-h", "now"}},
      {request("", false, 59, "-c"), {"shutdown", "-h", "+1", "--", "-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.host + " " + std::to_string(c.request.delaySeconds));
    EXPECT_EQ(c.command, Tessam::shutdownCommand(c.request));
  }
  EXPECT_EQ(concat(kSsh, {"pc1", "shutdown", "-c"}), Tessam::abortShutdownCommand("pc1"));
  EXPECT_EQ((Strings{"shutdown", "-c"}), Tessam::abortShutdownCommand(""));
}

TEST_F(ShutdownRequestTest, CustomCommandTakesEveryRequestWithFixedArguments) {
  custom_.set("/opt/x/request shutdown");
  EXPECT_EQ((Strings{"/opt/x/request shutdown", "pc1", "1", "0", "90", "two\nlines"}),
            Tessam::shutdownCommand(request("pc1", true, 90, "two\nlines")));
  EXPECT_EQ((Strings{"/opt/x/request shutdown", "", "0", "1", "0", ""}),
            Tessam::shutdownCommand(request("", false, 0, std::nullopt, true)));
  // Any name the remote path would refuse for ssh is the program's business here.
  EXPECT_EQ((Strings{"/opt/x/request shutdown", "a;b", "ABORT"}),
            Tessam::abortShutdownCommand("a;b"));
  custom_.set("");  // empty counts as unset
  EXPECT_EQ((Strings{"shutdown", "-c"}), Tessam::abortShutdownCommand(""));
}

TEST_F(ShutdownRequestTest, RefusesBadComputerNames) {
  struct Case {
    const char* host;
    const char* custom;
    const char* error;
  };
  const Case cases[] = {
      {"-oProxyCommand=x", nullptr, "invalid computer name -oProxyCommand=x: must not begin with '-'"},
      {"-x", "/bin/true", "invalid computer name -x: must not begin with '-'"},
      {"pc 1", "/bin/true", "invalid computer name pc 1: must not hold blanks or control characters"},
      {"pc\n1", nullptr, "invalid computer name pc\n1: must not hold blanks or control characters"},
      {"pc\t1", nullptr, "invalid computer name pc\t1: must not hold blanks or control characters"},
      {"a;b", nullptr, "invalid computer name a;b: ';' is not allowed in a name given to ssh"},
      {"$(x)", nullptr, "invalid computer name $(x): '$' is not allowed in a name given to ssh"},
      {"a\\b", nullptr, "invalid computer name a\\b: '\\' is not allowed in a name given to ssh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    custom_.set(c.custom);
    EXPECT_EQ(c.error, support::errorOf([&] { Tessam::shutdownCommand(request(c.host, true, 5, "m")); }));
    EXPECT_EQ(c.error, support::errorOf([&] { Tessam::abortShutdownCommand(c.host); }));
  }
  EXPECT_EQ("must not begin with '-'", Tessam::computerNameRefusal("-"));
  EXPECT_EQ("", Tessam::computerNameRefusal("host-1.example"));
  EXPECT_EQ("", Tessam::computerNameRefusal(""));
}

TEST(ShutdownRequestQuotingTest, QuotedTextReachesAPosixShellUnchanged) {
  support::TempDir dir;
  const std::string out = dir.file("out");
  const char* const texts[] = {
      "", "plain", "it's", "''", "a\nb\n", "$(touch x) `touch x` ; touch x", "\\'\\\"", "*?~!#&|<>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string script = "printf '%s' " + Tessam::quoteForShell(text) + " > '" + out + "'";
    ASSERT_EQ(0, Tessam::ExternalCommand({"sh", "-c", script}).run().value);
    EXPECT_EQ(text, support::readFile(out));
  }
  EXPECT_EQ("'it'\\''s'", Tessam::quoteForShell("it's"));
}

}  // namespace
