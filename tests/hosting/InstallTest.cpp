// The installation: "cmake --install" of this build tree into a fresh prefix gives a tree
// that runs on its own libraries, wherever it is moved.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using support::Process;

const std::string kBuildTree = KELVARA_BINARY_DIR;
const char* const kLibraries[] = {"libplatform.so", "libapplication.so", "libKelvara.so"};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The run path written into the binary (RUNPATH, or RPATH from an older linker).
std::string runPath(const std::string& binary) {
  const Process::Result result = Process::run("/usr/bin/env", {"readelf", "-d", binary}, {}, 60s);
  EXPECT_EQ(0, result.status) << result.error;
  std::smatch match;
  static const std::regex entry("Library r(un)?path: \\[([^\\]]*)\\]");
  return std::regex_search(result.output, match, entry) ? match[2].str() : "(none)";
}

TEST(InstallTest, TheInstalledTreeRunsOnItsOwnLibrariesWhereverItLies) {
  support::TempDir root;
  // A blank in the prefix: the unit must quote the program's path.
  const std::string prefix = root.file("kel vara");
  const Process::Result installed = Process::run(
      "/usr/bin/env", {"cmake", "--install", kBuildTree, "--prefix", prefix}, {}, 300s);
  ASSERT_EQ(0, installed.status) << installed.output << installed.error;

  for (const char* file :
       {"bin/kelvara", "lib/systemd/system/kelvara.service", "share/kelvara/pam.d/kelvara",
        "share/kelvara/examples/demo/MAIN/LOG FILE", "share/kelvara/examples/record-shutdown"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
  }
  const std::string unit = support::readFile(prefix + "/lib/systemd/system/kelvara.service");
  EXPECT_TRUE(contains(unit, "\nExecStart=\"" + prefix + "/bin/kelvara\" /etc/kelvara -SERVICE\n"))
      << unit;
  EXPECT_TRUE(contains(support::readFile(prefix + "/share/kelvara/pam.d/kelvara"),
                       "@include common-auth\n@include common-account\n"));

  // Relative run paths: nothing points into the build tree.
  std::vector<std::string> executables{"kelvara"};
  if (std::filesystem::exists(kBuildTree + "/bin/kelvara-admin")) {
    executables.push_back("kelvara-admin");
  }
  for (const std::string& executable : executables) {
    SCOPED_TRACE(executable);
    EXPECT_EQ("$ORIGIN/../lib", runPath(prefix + "/bin/" + executable));
  }
  for (const char* library : kLibraries) {
    SCOPED_TRACE(library);
    EXPECT_EQ("$ORIGIN", runPath(prefix + "/lib/" + library));
  }

  // Moved as a whole, the tree still runs, on the libraries beside it.
  const std::string moved = root.file("moved");
  std::filesystem::rename(prefix, moved);
  const Process::Options options{{"LD_LIBRARY_PATH="}, root.path()};
  const Process::Result version = Process::run(moved + "/bin/kelvara", {"--version"}, options, 60s);
  EXPECT_EQ(0, version.status) << version.error;
  EXPECT_TRUE(std::regex_match(version.output, std::regex("kelvara [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.output;
  // What the dynamic loader takes, listed by the loader itself instead of running.
  Process::Options trace = options;
  trace.environment.push_back("LD_TRACE_LOADED_OBJECTS=1");
  const Process::Result loaded = Process::run(moved + "/bin/kelvara", {}, trace, 60s);
  for (const char* library : kLibraries) {
    EXPECT_TRUE(contains(loaded.output,
                         std::string(library) + " => " + moved + "/bin/../lib/" + library + " "))
        << loaded.output;
  }
  EXPECT_FALSE(contains(loaded.output, kBuildTree)) << loaded.output;
}

}  // namespace
