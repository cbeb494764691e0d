#include "support/DemoConfiguration.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/Files.h"

namespace support {

void copyDemoConfiguration(const std::string& sourceRoot, const std::string& target) {
  const std::filesystem::path source = std::filesystem::path(sourceRoot) / "examples" / "demo";
  std::error_code error;
  std::filesystem::create_directories(target, error);
  std::filesystem::copy(source, target,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        error);
  if (error) {
    throw std::runtime_error("cannot copy " + source.string() + " to " + target + ": " +
                             error.message());
  }
  const std::string placeholder = kDemoDirPlaceholder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    std::string text = readFile(entry.path().string());
    bool changed = false;
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + target.size())) {
      text.replace(at, placeholder.size(), target);
      changed = true;
    }
    if (changed) writeFile(entry.path().string(), text);
  }
}

}  // namespace support
