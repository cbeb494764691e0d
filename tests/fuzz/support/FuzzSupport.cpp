/*
 * Creates the work directory on first use and reports a broken invariant by printing the escaped
 * input and aborting. An abort skips the exit handler, so the directory of such a run stays on
 * disk.
 */
#include "support/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fuzz {

namespace {

std::string makeWorkDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/kelvara-fuzz-XXXXXX";
  // mkdtemp fills in the X's within pattern's own buffer, which then holds the final path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  return pattern;
}

void removeWorkDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(workDirectory(), ignored);
}

}  // namespace

const std::string& workDirectory() {
  static const std::string path = [] {
    std::string made = makeWorkDirectory();
    return made;
  }();
  // Registered after path is built: exit handlers run in reverse order, so the removal still finds
  // path alive.
  static const bool registered = (std::atexit(removeWorkDirectory), true);
  (void)registered;
  return path;
}

std::string escaped(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, as \x5C, so a literal \x41 in the input cannot pass for the byte
    // 0x41.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text;
}

void require(bool holds, std::string_view what, std::string_view detail,
             const std::uint8_t* data, std::size_t size) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n  detail: %s\n  input:  %s\n",
               static_cast<int>(what.size()), what.data(), escaped(detail).c_str(),
               escaped(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
  std::abort();
}

}  // namespace fuzz
