/*
 * Chooses where services are managed on this machine and checks their definitions. A directory
 * named in the environment takes precedence, then a running systemd, then the registry's default
 * directory. The checks report bad input by throwing std::invalid_argument.
 */
#include "platform/ServiceBackend.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/ServiceCommandLine.h"
#include "platform/ServiceRegistry.h"
#include "platform/ServiceSystemd.h"

namespace Tessam {

std::unique_ptr<ServiceBackend> ServiceBackend::local() {
  const char* directory = std::getenv(kDirectoryVariable);
  // A variable that is set but empty counts as unset.
  if (directory != nullptr && *directory != '\0') {
    return std::make_unique<ServiceRegistry>(directory);
  }
  if (ServiceSystemd::isRunningInit()) return std::make_unique<ServiceSystemd>();
  return std::make_unique<ServiceRegistry>(ServiceRegistry::kDefaultDirectory);
}

void ServiceBackend::checkName(const std::string& name) {
  // Barring a leading dot also rules out "." and ".."; dots further in, as in "a.b", pass. The
  // empty test must come first because front() needs a character.
  bool valid = !name.empty() && name.front() != '.' && name.size() <= 200;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed) valid = false;
  }
  if (!valid) {
    throw std::invalid_argument("invalid service name \"" + name +
                                "\": use letters, digits, '_', '-' and '.'");
  }
}

// Returns the split command line, so a caller gets the program and its arguments without parsing
// again. The name is checked first, as the later messages quote it.
std::vector<std::string> ServiceBackend::checkDefinition(const std::string& name,
                                                         const std::string& displayName,
                                                         std::uint32_t startType,
                                                         const std::string& commandLine) {
  checkName(name);
  // Both texts are stored one per line; a line break would cut the record.
  if (displayName.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("invalid display name for service " + name +
                                ": it holds a line break or NUL");
  }
  if (commandLine.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("invalid command line for service " + name +
                                ": it holds a line break or NUL");
  }
  if (startType != kServiceAutoStart && startType != kServiceDemandStart) {
    throw std::invalid_argument("invalid start type " + std::to_string(startType) +
                                " for service " + name);
  }
  // An unbalanced double quote makes the split itself throw std::invalid_argument.
  std::vector<std::string> words = splitServiceCommandLine(commandLine);
  // The service is launched from the root directory; a relative program path would
  // name another file then, or none.
  if (words.empty() || words.front().empty() || words.front().front() != '/') {
    // A command line that starts with "" yields an empty first word, which is why that is tested
    // before its first character.
    throw std::invalid_argument("invalid command line for service " + name +
                                ": it must begin with the program's absolute path");
  }
  return words;
}

void ServiceBackend::throwNotInstalled(const std::string& name) {
  throw std::runtime_error("service " + name + " is not installed");
}

}  // namespace Tessam
