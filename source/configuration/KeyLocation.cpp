/*
 * Builds and edits the three-part address of a setting as unchecked text; the setters return the
 * object itself, so calls can be chained.
 */
#include "configuration/KeyLocation.h"

#include <utility>

namespace Application {

KeyLocation::KeyLocation(std::string profile, std::string application, std::string key)
    : profile_(std::move(profile)), application_(std::move(application)), key_(std::move(key)) {}

KeyLocation& KeyLocation::setProfile(const std::string& profile) {
  profile_ = profile;
  return *this;
}

KeyLocation& KeyLocation::setApplication(const std::string& application) {
  application_ = application;
  return *this;
}

KeyLocation& KeyLocation::setKey(const std::string& key) {
  key_ = key;
  return *this;
}

std::string KeyLocation::profileName() const {
  const std::size_t separator = profile_.find_last_of("/\\");
  // A profile ending in a separator gives an empty name: for "A/", substr(2) starts at the end.
  return separator == std::string::npos ? profile_ : profile_.substr(separator + 1);
}

KeyLocation& KeyLocation::setProfileName(const std::string& name) {
  const std::size_t separator = profile_.find_last_of("/\\");
  // With "A/B" and "C", the separator is at 1, so "A/" stays and "A/C" results.
  profile_ = separator == std::string::npos ? name : profile_.substr(0, separator + 1) + name;
  return *this;
}

}  // namespace Application
