#ifndef SOURCE_CONFIGURATION_PROFILECURSOR_H
#define SOURCE_CONFIGURATION_PROFILECURSOR_H

// Walks the applications of a Profile, or the keys of one of its applications, in
// their order (upper-cased application names / keys in ascending byte order).
//
// The cursor remembers its position by name, not by iterator: the profile may change
// between two steps (another application added or removed) without invalidating it; a
// step goes on from the remembered name. The profile is not owned and must outlive the
// cursor (or be replaced with reattach). Not thread-safe: use it under the same lock as
// the profile.

#include <string>
#include <string_view>

namespace Application {

class Profile;

class ProfileCursor {
 public:
  // A cursor over the applications of the profile; stands on the first one.
  explicit ProfileCursor(const Profile& profile);
  // A cursor over the keys of that application (any case); stands on the first key.
  ProfileCursor(const Profile& profile, std::string_view application);

  // To the first element; false (and invalid) when there is none or, for a key cursor,
  // when the profile has no application of the cursor's name.
  bool first();
  // To the next element; on an invalid cursor returns false and does nothing.
  bool next();
  bool isValid() const { return valid_; }
  explicit operator bool() const { return valid_; }
  ProfileCursor& operator++() {
    next();
    return *this;
  }
  ProfileCursor& operator++(int) {
    next();
    return *this;
  }

  // The upper-cased application name or the key at the cursor; meaningful only on a
  // valid cursor (Profile::applicationOrKeyAt checks).
  const std::string& applicationOrKeyAt() const { return current_; }
  // Empty for a cursor over applications; otherwise the application walked, as given.
  const std::string& application() const { return application_; }
  const Profile& profile() const { return *profile_; }

  // Points the cursor at another Profile object of the same directory (after the
  // profile was reread or reopened); the position is kept by name.
  ProfileCursor& reattach(const Profile& profile);

 private:
  const Profile* profile_;  // not owned
  std::string application_;
  bool overKeys_;
  bool valid_ = false;
  std::string current_;
};

}  // namespace Application

#endif  // SOURCE_CONFIGURATION_PROFILECURSOR_H
