// The reader of configuration files and the resolution of references. Any bytes as two
// application files of one profile: reading either fails with a std::runtime_error or
// gives keys that, written back, read back equal (and are written the same way again);
// every value reads through the store with its references resolved, or fails with a
// std::runtime_error, exactly as the check of a raw value before it is stored says, and
// never grows past the store's bound.
//
// The input is the file APP, then, after the first 0x1E byte, the file OTHER (which
// "<OTHER/KEY>" references reach).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "configuration/Configuration.h"
#include "configuration/KeyLocation.h"
#include "configuration/Profile.h"
#include "configuration/ProfileCursor.h"
#include "support/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using Application::Configuration;
using Application::KeyLocation;
using Application::Profile;
using Application::ProfileCursor;

// application -> key -> (value, comment)
using Contents = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

Contents contentsOf(const Profile& profile) {
  Contents contents;
  for (ProfileCursor application(profile); application; ++application) {
    auto& keys = contents[application.applicationOrKeyAt()];
    const Profile::Application& stored = profile.application(application.applicationOrKeyAt());
    for (ProfileCursor key(profile, application.applicationOrKeyAt()); key; ++key) {
      const std::string& name = key.applicationOrKeyAt();
      keys[name] = {stored.keyValue(name), stored.comment(name)};
    }
  }
  return contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// The value through the store, or nullopt when it fails as documented.
std::optional<std::string> resolved(const KeyLocation& location) {
  try {
    return Configuration::config().keyValue(location);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<std::string> checked(const KeyLocation& location, const std::string& raw) {
  try {
    return Configuration::config().resolveValue(location, raw);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = fuzz::workDirectory() + "/config";
  static const std::string directory = root + "/P";
  static const bool prepared = [] {
    fs::create_directories(directory);
    Configuration::setConfigPath(root);
    return true;
  }();
  (void)prepared;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find('\x1E');
  writeFile(directory + "/APP", input.substr(0, separator));
  writeFile(directory + "/OTHER",
            separator == std::string_view::npos ? std::string_view() : input.substr(separator + 1));

  Contents contents;
  try {
    const Profile profile(directory);
    contents = contentsOf(profile);
  } catch (const std::runtime_error&) {
    return 0;  // a file that cannot be read, refused with its reason
  }

  // Written back: the same keys, values and comments; a second writing the same bytes.
  {
    Profile profile(directory);
    for (const auto& [application, keys] : contents) profile.application(application).save();
  }
  const std::string written = readFile(directory + "/APP") + '\x1E' + readFile(directory + "/OTHER");
  {
    const Profile profile(directory);
    fuzz::require(contentsOf(profile) == contents, "a profile written back reads back equal",
                  written, data, size);
    for (const auto& [application, keys] : contents) profile.application(application).save();
  }
  fuzz::require(readFile(directory + "/APP") + '\x1E' + readFile(directory + "/OTHER") == written,
                "a profile written twice is written the same way", written, data, size);

  // References: the store's reading and the check of the raw value agree.
  Configuration::destroy();
  for (const auto& [application, keys] : contents) {
    for (const auto& [key, entry] : keys) {
      const KeyLocation location("P", application, key);
      const std::optional<std::string> value = resolved(location);
      const std::optional<std::string> expected = checked(location, entry.first);
      fuzz::require(value == expected, "a value reads as the check of its raw text says",
                    application + "/" + key, data, size);
      if (value) {
        fuzz::require(value->size() <= Configuration::kMaxResolvedValue,
                      "a resolved value stays within the bound", key, data, size);
        if (entry.first.find('<') == std::string::npos) {
          fuzz::require(*value == entry.first, "a value without references reads as stored",
                        key, data, size);
        }
      }
    }
  }
  Configuration::destroy();
  return 0;
}
