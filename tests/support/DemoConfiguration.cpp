/*
 * Copies the demo tree, then edits the copy in place: first the directory placeholder in every
 * regular file, then the telnet daemon's port. The source tree is only read.
 */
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
    // The search resumes behind the inserted path, so a target that itself contained the
    // placeholder would not be expanded again without end.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + target.size())) {
      text.replace(at, placeholder.size(), target);
      changed = true;
    }
    if (changed) writeFile(entry.path().string(), text);
  }
  // Tests run in parallel: a fixed port would be taken by the first of them.
  const std::string daemon = (std::filesystem::path(target) / "MAIN" / "TELNET DAEMON").string();
  if (std::filesystem::exists(daemon)) {
    std::string text = readFile(daemon);
    const std::size_t at = text.find("PORT = ");
    // Only the first match counts, and it must begin the file or a line, so that the tail of a
    // longer key is not taken for PORT.
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) {
      throw std::runtime_error("no PORT in " + daemon);
    }
    const std::size_t end = text.find_first_of("\r\n", at);
    // The line end stays: "PORT = 2323\r\n" becomes "PORT = 0\r\n". A last line without one is
    // replaced up to the end of the text.
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, "PORT = 0");
    writeFile(daemon, text);
  }
}

}  // namespace support
