#ifndef PLATFORM_MODULES_H
#define PLATFORM_MODULES_H

// The modules (executable and shared libraries) loaded in this process, and their
// versions. Safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace Tessam {

// Full paths of the loaded modules in the order of the system's module finder: the
// main executable first (its path resolved through /proc/self/exe), then the shared
// libraries in load order. The kernel's virtual library (vdso) and unnamed entries
// are left out.
std::vector<std::string> loadedModules();

struct ModuleVersion {
  // The project's own binaries carry the project's version (see ModuleVersionMark.h)
  // as both texts; every other module answers empty texts.
  std::string fileVersion;
  std::string productVersion;
  // Identifies the build: the first four bytes of the module's GNU build-id, read as
  // a big-endian number (so it prints like the start of the build-id); 0 when none.
  std::uint32_t identifier = 0;
};

// The version of the loaded module with that full path (as loadedModules() spells it).
// A path that is no loaded module answers empty texts and 0.
ModuleVersion moduleVersion(const std::string& modulePath);

}  // namespace Tessam

#endif  // PLATFORM_MODULES_H
