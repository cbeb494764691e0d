/*
 * Walks a profile's sorted maps by looking the position up afresh in each call, so no iterator is
 * kept between steps. Both constructors end in first(), which sets the name that next() searches
 * from. Once a step finds nothing, only first() can make the cursor valid again.
 */
#include "configuration/ProfileCursor.h"

#include "configuration/Profile.h"

namespace Application {

ProfileCursor::ProfileCursor(const Profile& profile) : profile_(&profile), overKeys_(false) {
  first();
}

ProfileCursor::ProfileCursor(const Profile& profile, std::string_view application)
    : profile_(&profile), application_(application), overKeys_(true) {
  first();
}

bool ProfileCursor::first() {
  valid_ = false;
  if (!overKeys_) {
    const auto& applications = profile_->applications_;
    if (!applications.empty()) {
      current_ = applications.begin()->first;
      valid_ = true;
    }
    return valid_;
  }
  // A missing application and one without keys both leave the cursor invalid.
  const Profile::Application* application = profile_->findApplication(application_);
  if (application && !application->keys_.empty()) {
    current_ = application->keys_.begin()->first;
    valid_ = true;
  }
  return valid_;
}

bool ProfileCursor::next() {
  if (!valid_) return false;
  // From the remembered name, so that changes of the profile since the last step
  // (another thread may have added or removed entries) do no harm.
  valid_ = false;
  if (!overKeys_) {
    const auto& applications = profile_->applications_;
    // Strictly greater, so a removed current name does no harm: from "B", with "A" and "C" left,
    // the step reaches "C".
    const auto following = applications.upper_bound(current_);
    if (following != applications.end()) {
      current_ = following->first;
      valid_ = true;
    }
    return valid_;
  }
  const Profile::Application* application = profile_->findApplication(application_);
  if (application) {
    const auto following = application->keys_.upper_bound(current_);
    if (following != application->keys_.end()) {
      current_ = following->first;
      valid_ = true;
    }
  }
  return valid_;
}

// Validity is kept too, so an ended cursor stays ended.
ProfileCursor& ProfileCursor::reattach(const Profile& profile) {
  profile_ = &profile;
  return *this;
}

}  // namespace Application
