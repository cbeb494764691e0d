/*
 * Checks the list of modules loaded into the running test process and the version data read from
 * their files. The tests take paths from the live list, pick one by file name and ask for its
 * version, so they depend on the names of the built binaries and on the C library of a Linux
 * system.
 */
#include "platform/Modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/ErrorLog.h"
#include "platform/Files.h"

namespace {

// The module whose file name is this, or "".
std::string findModule(const std::vector<std::string>& modules, const std::string& name) {
  // The first match wins, and the whole file name must be equal, so "libc.so" would not find
  // "libc.so.6".
  for (const std::string& path : modules) {
    if (Tessam::fileName(path) == name) return path;
  }
  return std::string();
}

TEST(ModulesTest, ListsTheExecutableFirstThenTheLibraries) {
  (void)Application::ErrorLog::current();  // keeps the framework library loaded and listed
  const std::vector<std::string> modules = Tessam::loadedModules();
  // An ASSERT, because front() below needs a list that is not empty. Three covers the executable
  // and the two project libraries looked up further down.
  ASSERT_GE(modules.size(), 3u);
  EXPECT_EQ("platform_tests", Tessam::fileName(modules.front()));
  EXPECT_TRUE(Tessam::fileExists(modules.front()));
  for (const std::string& path : modules) {
    SCOPED_TRACE(path);
    EXPECT_EQ('/', path.front());  // full paths only; no vdso, no unnamed entries
    EXPECT_EQ(std::string::npos, path.find("vdso"));
  }
  EXPECT_NE("", findModule(modules, "libplatform.so"));
  EXPECT_NE("", findModule(modules, "libapplication.so"));
  EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const std::string& p) {
    // Searching backwards from position 0 can only match at the start, so this accepts any suffix
    // after "libc.so".
    return Tessam::fileName(p).rfind("libc.so", 0) == 0;
  }));
}

TEST(ModulesTest, OwnBinariesCarryTheProjectVersion) {
  (void)Application::ErrorLog::current();
  const std::vector<std::string> modules = Tessam::loadedModules();
  const Tessam::ModuleVersion platform =
      Tessam::moduleVersion(findModule(modules, "libplatform.so"));
  const Tessam::ModuleVersion application =
      Tessam::moduleVersion(findModule(modules, "libapplication.so"));
  EXPECT_NE("", platform.fileVersion);
  EXPECT_EQ(platform.fileVersion, platform.productVersion);
  // Both libraries must carry the same version, while their identifiers differ because each is
  // linked separately.
  EXPECT_EQ(platform.fileVersion, application.fileVersion);
  EXPECT_NE(0u, platform.identifier);  // the linker's build-id
  EXPECT_NE(platform.identifier, application.identifier);
}

TEST(ModulesTest, OtherModulesHaveEmptyVersions) {
  const std::vector<std::string> modules = Tessam::loadedModules();
  const Tessam::ModuleVersion executable = Tessam::moduleVersion(modules.front());
  EXPECT_EQ("", executable.fileVersion);  // the test executable carries no mark
  const Tessam::ModuleVersion libc = Tessam::moduleVersion(findModule(modules, "libc.so.6"));
  EXPECT_EQ("", libc.fileVersion);
  EXPECT_EQ("", libc.productVersion);
  // A path that does not exist gives empty fields and identifier 0, not an exception.
  const Tessam::ModuleVersion none = Tessam::moduleVersion("/no/such/module.so");
  EXPECT_EQ("", none.fileVersion);
  EXPECT_EQ(0u, none.identifier);
}

}  // namespace
