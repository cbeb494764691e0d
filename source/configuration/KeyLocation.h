#ifndef SOURCE_CONFIGURATION_KEYLOCATION_H
#define SOURCE_CONFIGURATION_KEYLOCATION_H

// The address of one setting in the configuration store: a profile (a directory path
// relative to the configuration root, nested profiles joined by "/"), an application
// (one file of that directory) and a key (one line of it). A component's location has
// an empty key. Plain data: copy freely.

#include <string>

namespace Application {

class KeyLocation {
 public:
  KeyLocation() = default;
  KeyLocation(std::string profile, std::string application, std::string key);

  const std::string& profile() const { return profile_; }
  const std::string& application() const { return application_; }
  const std::string& key() const { return key_; }
  KeyLocation& setProfile(const std::string& profile);
  KeyLocation& setApplication(const std::string& application);
  KeyLocation& setKey(const std::string& key);

  // The part of the profile after the last "/" or "\" (the whole profile without one).
  std::string profileName() const;
  // Replaces that part, keeping everything up to and including the last separator.
  KeyLocation& setProfileName(const std::string& name);

  friend bool operator==(const KeyLocation&, const KeyLocation&) = default;

 private:
  std::string profile_;
  std::string application_;
  std::string key_;
};

}  // namespace Application

#endif  // SOURCE_CONFIGURATION_KEYLOCATION_H
