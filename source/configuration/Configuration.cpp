#include "configuration/Configuration.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>

#include "configuration/StoredName.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// The process-wide settings and the instance. settingsLock guards creating and
// destroying the instance and setting the roots; it is always taken before the
// instance's lock, never under it.
std::mutex settingsLock;
std::atomic<Configuration*> instance{nullptr};
std::string configRoot;  // written under settingsLock and the instance's lock
std::string mirrorRoot;  // likewise

// The directory of a profile: the root, "/" and the profile name, in which a "\" (the
// separator of configurations written on Windows) is taken as "/". An empty root is
// the current directory. The name always lies below the root, whatever separators it
// begins with: the top-level systems collection reads the profile "/SYSTEMS", which
// with an empty root would otherwise name a directory at the file system's root. Empty
// steps ("A//B", a trailing "/") are dropped, so that every spelling of a profile
// names one directory, and so one Profile.
std::string profileDirectory(const std::string& root, std::string_view profileName) {
  std::string relative;
  while (!profileName.empty()) {
    const std::size_t separator = profileName.find_first_of("/\\");
    const std::string_view step = profileName.substr(0, separator);
    if (!step.empty()) {
      if (!relative.empty()) relative += Tessam::kDirectorySeparator;
      relative.append(step);
    }
    if (separator == std::string_view::npos) break;
    profileName.remove_prefix(separator + 1);
  }
  if (root.empty()) return relative.empty() ? std::string(".") : relative;
  if (root.back() == Tessam::kDirectorySeparator) return root + relative;
  return root + Tessam::kDirectorySeparator + relative;
}

// Application names compare without regard to ASCII case, as the profile files them.
bool sameApplication(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// The beginning of every error of reference substitution. The names may come from
// references built out of substituted text, so only a bounded part of each is shown.
std::string cannotRead(std::string_view key, std::string_view application,
                       const std::string& profileName) {
  return "cannot read key " + printableName(key) + " of application " +
         printableName(application) + " in profile " + printableName(profileName) + ": ";
}

}  // namespace

// The keys being resolved by one keyValue, outermost first, to find a reference that
// leads back to a key already on the way. By name, not by the profile's objects: the
// outermost key of a resolveValue need not be stored yet. All names are of one
// profile, since references never leave it. The views point into strings of the
// callers' frames, which outlive the deeper levels. Plain arrays: a read without
// references must not pay for setting them up.
struct Configuration::ReferenceChain {
  std::string_view applications[kMaxReferenceDepth + 1];
  std::string_view keys[kMaxReferenceDepth + 1];
  int depth = 0;
  int references = 0;
  bool mirrored = true;  // false: a check, which writes nothing
};

// ---------------------------------------------------------------------------------------
// Settings and the instance

void Configuration::setConfigPath(const std::string& path) {
  std::lock_guard settings(settingsLock);
  Configuration* current = instance.load(std::memory_order_acquire);
  if (!current) {
    configRoot = path;
    return;
  }
  std::lock_guard store(current->lock_);
  configRoot = path;
  // Names now lead to other directories; profiles stay filed by their full paths.
  current->profilesByName_.clear();
}

const std::string& Configuration::configPath() { return configRoot; }

void Configuration::setMirrorConfigPath(const std::string& path) {
  std::lock_guard settings(settingsLock);
  Configuration* current = instance.load(std::memory_order_acquire);
  if (!current) {
    mirrorRoot = path;
    return;
  }
  std::lock_guard store(current->lock_);
  mirrorRoot = path;
  current->mirrorProfilesByName_.clear();
}

std::string Configuration::mirrorConfigPath() {
  std::lock_guard settings(settingsLock);
  return mirrorRoot;
}

Configuration& Configuration::config() {
  if (Configuration* current = instance.load(std::memory_order_acquire)) return *current;
  std::lock_guard settings(settingsLock);
  Configuration* current = instance.load(std::memory_order_relaxed);
  if (!current) {
    current = new Configuration();
    instance.store(current, std::memory_order_release);
  }
  return *current;
}

void Configuration::destroy() {
  std::lock_guard settings(settingsLock);
  delete instance.exchange(nullptr, std::memory_order_acq_rel);
}

Configuration::Configuration() = default;

// Every change is already on disk: destroying the profiles writes nothing.
Configuration::~Configuration() = default;

// ---------------------------------------------------------------------------------------
// Opening profiles

Profile& Configuration::open(Profiles& byPath, ProfileNames& byName, const std::string& root,
                             const std::string& profileName) const {
  if (const auto named = byName.find(profileName); named != byName.end()) return *named->second;
  const std::string path = profileDirectory(root, profileName);
  auto found = byPath.find(path);
  if (found == byPath.end()) {
    // Constructing reads every file; when that fails nothing is kept, so the next use
    // tries again.
    auto opened = std::make_unique<Profile>(path);
    found = byPath.emplace(path, std::move(opened)).first;
  }
  byName.emplace(profileName, found->second.get());
  return *found->second;
}

void Configuration::forget(Profiles& byPath, ProfileNames& byName,
                           Profiles::iterator profile) const {
  std::erase_if(byName, [&](const auto& named) { return named.second == profile->second.get(); });
  byPath.erase(profile);
}

Profile& Configuration::accessProfile(const std::string& profileName) {
  std::lock_guard store(lock_);
  return open(profiles_, profilesByName_, configRoot, profileName);
}

const Profile& Configuration::accessProfile(const std::string& profileName) const {
  std::lock_guard store(lock_);
  return open(profiles_, profilesByName_, configRoot, profileName);
}

Profile& Configuration::accessMirrorProfile(const std::string& profileName) {
  std::lock_guard store(lock_);
  return open(mirrorProfiles_, mirrorProfilesByName_, mirrorRoot, profileName);
}

// ---------------------------------------------------------------------------------------
// Reading values

std::string Configuration::keyValue(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  ReferenceChain chain;
  return resolve(location.profile(), location.application(), location.key(), chain);
}

std::string Configuration::resolveValue(const KeyLocation& location,
                                        const std::string& raw) const {
  // Most values name no other key: nothing to look up, nothing to lock.
  if (raw.find('<') == std::string::npos && raw.size() <= kMaxResolvedValue) return raw;
  std::lock_guard store(lock_);
  ReferenceChain chain;
  chain.mirrored = false;
  return substitute(location.profile(), location.application(), location.key(), raw, chain);
}

std::string Configuration::resolve(const std::string& profileName, std::string_view application,
                                   std::string_view key, ReferenceChain& chain) const {
  for (int i = 0; i < chain.depth; ++i) {
    if (chain.keys[i] == key && sameApplication(chain.applications[i], application)) {
      throw std::runtime_error(cannotRead(key, application, profileName) +
                               "its references lead back to it");
    }
  }
  const Profile& profile = open(profiles_, profilesByName_, configRoot, profileName);
  const Profile::Application& holder = profile.application(application);
  const std::string& raw = holder.keyValue(key);
  if (chain.depth >= kMaxReferenceDepth) {
    throw std::runtime_error(cannotRead(key, application, profileName) +
                             "references nested more than " +
                             std::to_string(kMaxReferenceDepth) + " deep");
  }
  if (chain.mirrored && !mirrorRoot.empty()) {
    mirror(profileName, application, key, raw, holder.comment(key));
  }
  return substitute(profileName, application, key, raw, chain);
}

std::string Configuration::substitute(const std::string& profileName,
                                      std::string_view application, std::string_view key,
                                      const std::string& raw, ReferenceChain& chain) const {
  const auto tooLong = [&] {
    return std::runtime_error(cannotRead(key, application, profileName) +
                              "its value would be longer than " +
                              std::to_string(kMaxResolvedValue) +
                              " bytes with its references substituted");
  };
  if (raw.size() > kMaxResolvedValue) throw tooLong();
  if (raw.find('<') == std::string::npos) return raw;

  chain.applications[chain.depth] = application;
  chain.keys[chain.depth] = key;
  ++chain.depth;
  std::string value = raw;
  for (;;) {
    const std::size_t opening = value.find('<');
    const std::size_t closing = value.find('>');
    // Two characters at least between the brackets, else the substitution ends for the
    // whole value.
    if (opening == std::string::npos || closing == std::string::npos || closing < opening + 3) {
      break;
    }
    if (++chain.references > kMaxReferences) {
      throw std::runtime_error(cannotRead(key, application, profileName) + "more than " +
                               std::to_string(kMaxReferences) + " references to substitute");
    }
    const std::string reference = value.substr(opening + 1, closing - opening - 1);
    // Both separators name the application: "\" as written on Windows, "/" as here.
    const std::size_t separator = reference.find_first_of("\\/");
    std::string referenced;
    if (separator == std::string::npos) {
      referenced = resolve(profileName, application, reference, chain);
    } else {
      const std::string_view text(reference);
      referenced = resolve(profileName, text.substr(0, separator), text.substr(separator + 1),
                           chain);
    }
    // Every referenced value is itself within the bound, and the value may not pass it at
    // any step: the size is checked before the longer text is built, so references that
    // multiply each other stop here instead of filling memory first.
    const std::size_t replaced = closing - opening + 1;
    if (value.size() - replaced + referenced.size() > kMaxResolvedValue) throw tooLong();
    value.replace(opening, replaced, referenced);
  }
  --chain.depth;
  return value;
}

void Configuration::mirror(const std::string& profileName, std::string_view application,
                           std::string_view key, const std::string& value,
                           const std::string& comment) const {
  Profile& copy = open(mirrorProfiles_, mirrorProfilesByName_, mirrorRoot, profileName);
  // Writing what the mirror already holds would change nothing on disk.
  if (const Profile::Application* held = copy.findApplication(application)) {
    const std::string* heldValue = held->findValue(key);
    if (heldValue && *heldValue == value && held->comment(key) == comment) return;
  }
  copy.addOrReplaceKey(application, key, value, comment.c_str());
}

int Configuration::integerKeyValue(const KeyLocation& location) const {
  const long value = Tessam::toInt(keyValue(location));
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

unsigned long Configuration::hexKeyValue(const KeyLocation& location) const {
  return Tessam::toUnsigned(keyValue(location), 16);
}

bool Configuration::isPositiveValue(const KeyLocation& location) const {
  const std::string value = Tessam::toUpper(keyValue(location));
  return value == "Y" || value == "YES" || value == "1";
}

bool Configuration::isNullValue(const KeyLocation& location) const {
  return Tessam::toUpper(keyValue(location)) == "NULL";
}

std::string Configuration::comment(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  return accessProfile(location.profile()).comment(location.application(), location.key());
}

bool Configuration::hasKey(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  return accessProfile(location.profile()).hasKey(location.application(), location.key());
}

bool Configuration::hasApplication(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  return accessProfile(location.profile()).hasApplication(location.application());
}

std::size_t Configuration::numberOfApplications(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  return accessProfile(location.profile()).numberOfApplications();
}

std::size_t Configuration::numberOfKeys(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  const Profile::Application* application =
      accessProfile(location.profile()).findApplication(location.application());
  if (!application) {
    throw std::runtime_error(Tessam::format(
        "Configuration::numberOfKeys(): Application: %s not found in profile %s",
        location.application().c_str(), location.profile().c_str()));
  }
  return application->numberOfKeys();
}

unsigned long Configuration::numberOfNumericApplications(const KeyLocation& location) const {
  std::lock_guard store(lock_);
  const Profile& profile = accessProfile(location.profile());
  unsigned long count = 0;
  while (profile.hasApplication(std::to_string(count))) ++count;
  return count - 1;  // all bits set without an application "0"
}

// ---------------------------------------------------------------------------------------
// Changing values and applications

Configuration& Configuration::addApplication(const KeyLocation& location) {
  std::lock_guard store(lock_);
  accessProfile(location.profile()).addApplication(location.application());
  return *this;
}

Configuration& Configuration::addOrReplaceKey(const KeyLocation& location,
                                              const std::string& value, const char* comment) {
  std::lock_guard store(lock_);
  accessProfile(location.profile())
      .addOrReplaceKey(location.application(), location.key(), value, comment);
  return *this;
}

Configuration& Configuration::addOrReplaceKey(const KeyLocation& location, const char* value,
                                              const char* comment) {
  return addOrReplaceKey(location, std::string(value ? value : ""), comment);
}

Configuration& Configuration::addOrReplaceKey(const KeyLocation& location, bool flag,
                                              const char* comment) {
  return addOrReplaceKey(location, std::string(flag ? "YES" : "NO"), comment);
}

Configuration& Configuration::removeKey(const KeyLocation& location) {
  std::lock_guard store(lock_);
  Profile& profile = accessProfile(location.profile());
  const Profile::Application* application = profile.findApplication(location.application());
  if (!application || !application->hasKey(location.key())) return *this;
  profile.deleteKey(location.application(), location.key());
  if (application->numberOfKeys() == 0) profile.deleteApplication(location.application());
  return *this;
}

Configuration& Configuration::removeApplication(const KeyLocation& location) {
  std::lock_guard store(lock_);
  Profile& profile = accessProfile(location.profile());
  if (profile.hasApplication(location.application())) {
    profile.deleteApplication(location.application());
  }
  return *this;
}

Configuration& Configuration::removeProfile(const KeyLocation& location) {
  std::lock_guard store(lock_);
  const std::string path = profileDirectory(configRoot, location.profile());
  const auto found = profiles_.find(path);
  if (found == profiles_.end()) return *this;
  forget(profiles_, profilesByName_, found);
  // Open profiles inside the removed directory would answer from memory for files that
  // are gone: forget them too.
  const std::string inside = path + Tessam::kDirectorySeparator;
  for (auto nested = profiles_.lower_bound(inside);
       nested != profiles_.end() && nested->first.starts_with(inside);) {
    const auto following = std::next(nested);
    forget(profiles_, profilesByName_, nested);
    nested = following;
  }
  Tessam::removeDirectoryTree(path);
  return *this;
}

Configuration& Configuration::renameApplication(const KeyLocation& location,
                                                const std::string& newName) {
  std::lock_guard store(lock_);
  Profile& profile = accessProfile(location.profile());
  if (!profile.hasApplication(location.application())) {
    throw std::runtime_error(Tessam::format(
        "ERROR: Configuration::renameApplication(): Application %s  does not exist in "
        "profile %s",
        location.application().c_str(), location.profile().c_str()));
  }
  profile.renameApplication(location.application(), newName);
  return *this;
}

Configuration& Configuration::copyApplication(const KeyLocation& location,
                                              const std::string& newName) {
  std::lock_guard store(lock_);
  Profile& profile = accessProfile(location.profile());
  if (!profile.hasApplication(location.application())) {
    throw std::runtime_error(Tessam::format(
        "ERROR: Configuration::copyApplication(): Application %s  does not exist in profile %s",
        location.application().c_str(), location.profile().c_str()));
  }
  profile.copyApplication(location.application(), newName);
  return *this;
}

Configuration& Configuration::reloadProfile(const KeyLocation& location) {
  std::lock_guard store(lock_);
  Profile& profile = accessProfile(location.profile());
  try {
    profile.invalidateCache();
  } catch (...) {
    // A profile whose files cannot be read is not kept: every later use reports it.
    forget(profiles_, profilesByName_, profiles_.find(profile.name()));
    throw;
  }
  return *this;
}

void Configuration::closeAll(Profiles& byPath, ProfileNames& byName, bool optimize) {
  while (!byPath.empty()) {
    auto node = byPath.extract(byPath.begin());
    std::erase_if(byName, [&](const auto& named) { return named.second == node.mapped().get(); });
    if (optimize) node.mapped()->optimize();
  }
}

Configuration& Configuration::closeProfiles(bool optimize) {
  std::lock_guard store(lock_);
  closeAll(profiles_, profilesByName_, optimize);
  return *this;
}

Configuration& Configuration::closeMirrorProfiles(bool optimize) {
  std::lock_guard store(lock_);
  closeAll(mirrorProfiles_, mirrorProfilesByName_, optimize);
  return *this;
}

// ---------------------------------------------------------------------------------------
// Cursor forwarders

std::string Configuration::applicationOrKeyAt(const Cursor& cursor) const {
  return cursor.applicationOrKeyAt();
}

std::string Configuration::valueAtCursor(const Cursor& cursor) const {
  return cursor.valueAtCursor();
}

int Configuration::integerValueAtCursor(const Cursor& cursor) const {
  const long value = Tessam::toInt(cursor.valueAtCursor());
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

unsigned long Configuration::applicationAt(const NumericCursor& cursor) const {
  return cursor.index_;
}

// ---------------------------------------------------------------------------------------
// Cursor

Configuration::Cursor::Cursor(const KeyLocation& location)
    : profileName_(location.profile()), application_(location.application()) {
  Configuration& store = config();
  std::lock_guard lock(store.lock_);
  const Profile& walked = store.accessProfile(profileName_);
  cursor_ = application_.empty() ? std::make_unique<ProfileCursor>(walked)
                                 : std::make_unique<ProfileCursor>(walked, application_);
}

Configuration::Cursor::~Cursor() = default;

// The profile is looked up at every step, not kept: it may have been reread, closed
// or reopened since the last one. Called under the store's lock.
const Profile& Configuration::Cursor::profile() const {
  const Profile& walked = config().accessProfile(profileName_);
  cursor_->reattach(walked);
  return walked;
}

bool Configuration::Cursor::first() {
  std::lock_guard lock(config().lock_);
  profile();
  return cursor_->first();
}

bool Configuration::Cursor::next() {
  std::lock_guard lock(config().lock_);
  profile();
  return cursor_->next();
}

bool Configuration::Cursor::isValid() const { return cursor_->isValid(); }

std::vector<std::string> Configuration::Cursor::skippedFiles() const {
  if (!application_.empty()) return {};
  std::lock_guard lock(config().lock_);
  return profile().skippedFiles();
}

std::string Configuration::Cursor::applicationOrKeyAt() const {
  std::lock_guard lock(config().lock_);
  return profile().applicationOrKeyAt(*cursor_);
}

std::string Configuration::Cursor::valueAtCursor() const {
  std::lock_guard lock(config().lock_);
  const Profile& walked = profile();
  if (!cursor_->isValid()) {
    throw std::runtime_error(Tessam::format(
        "ERROR: Configuration::Cursor::valueAtCursor(): is invalid for application %s "
        "profile %s .",
        application_.c_str(), walked.name().c_str()));
  }
  return walked.keyValue(application_, cursor_->applicationOrKeyAt());
}

// ---------------------------------------------------------------------------------------
// NumericCursor

Configuration::NumericCursor::NumericCursor(const KeyLocation& location)
    : profileName_(location.profile()) {
  config().accessProfile(profileName_);
  first();
}

bool Configuration::NumericCursor::exists(unsigned long number) const {
  return config().accessProfile(profileName_).hasApplication(std::to_string(number));
}

bool Configuration::NumericCursor::first() {
  std::lock_guard lock(config().lock_);
  valid_ = exists(0);
  if (valid_) index_ = 0;
  return valid_;
}

bool Configuration::NumericCursor::last() {
  std::lock_guard lock(config().lock_);
  unsigned long count = 0;
  while (exists(count)) ++count;
  index_ = count - 1;  // all bits set when there is no "0"
  valid_ = count != 0;
  return valid_;
}

bool Configuration::NumericCursor::next() {
  std::lock_guard lock(config().lock_);
  if (!valid_) return false;
  valid_ = exists(index_ + 1);
  if (valid_) ++index_;
  return valid_;
}

bool Configuration::NumericCursor::previous() {
  std::lock_guard lock(config().lock_);
  valid_ = exists(index_ - 1);
  if (valid_) --index_;
  return valid_;
}

// ---------------------------------------------------------------------------------------
// SubprofilesCursor

Configuration::SubprofilesCursor::SubprofilesCursor(const KeyLocation& location)
    : location_(location) {
  Configuration& store = config();
  std::lock_guard lock(store.lock_);
  const std::string directory = profileDirectory(configRoot, location_.profile());
  if (Tessam::directoryExists(directory)) {
    directories_ = std::make_unique<Tessam::DirectoryCursor>(
        directory, "*", Tessam::DirectoryCursor::Kind::Directories);
    directories_->first();
  }
}

Configuration::SubprofilesCursor::~SubprofilesCursor() = default;

bool Configuration::SubprofilesCursor::first() { return directories_ && directories_->first(); }

bool Configuration::SubprofilesCursor::next() { return directories_ && directories_->next(); }

bool Configuration::SubprofilesCursor::isValid() const {
  return directories_ && directories_->isValid();
}

KeyLocation Configuration::SubprofilesCursor::keyLocationAtCursor() const {
  if (!isValid()) {
    throw std::logic_error("the sub-profile cursor of profile " + location_.profile() +
                           " does not stand on a sub-profile");
  }
  KeyLocation at = location_;
  at.setProfile(location_.profile() + "/" + directories_->name());
  return at;
}

}  // namespace Application
