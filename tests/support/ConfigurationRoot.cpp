/*
 * Points the process-wide configuration store at a temporary directory and fills that directory
 * with profile files. write() only formats its entries; writeText() creates the profile directory
 * and stores the bytes.
 */
#include "support/ConfigurationRoot.h"

#include <filesystem>

#include "configuration/Configuration.h"
#include "support/Files.h"

namespace support {

using Application::Configuration;

ConfigurationRoot::ConfigurationRoot() {
  Configuration::destroy();
  Configuration::setMirrorConfigPath("");
  Configuration::setConfigPath(dir_.path());
}

ConfigurationRoot::~ConfigurationRoot() {
  Configuration::destroy();
  Configuration::setConfigPath("");
  Configuration::setMirrorConfigPath("");
}

void ConfigurationRoot::write(const std::string& profile, const std::string& application,
                              const Keys& keys) const {
  std::string text;
  // {"PORT", "0"} becomes "PORT = 0\r\n". Entries keep their order, a repeated key is written
  // twice, and an empty list gives an empty file.
  for (const auto& [key, value] : keys) text += key + " = " + value + "\r\n";
  writeText(profile, application, text);
}

void ConfigurationRoot::writeText(const std::string& profile, const std::string& application,
                                  const std::string& text) const {
  const std::filesystem::path directory = std::filesystem::path(dir_.path()) / profile;
  std::filesystem::create_directories(directory);
  writeFile((directory / application).string(), text);
}

}  // namespace support
