#ifndef SOURCE_CONFIGURATION_CONFIGURATION_H
#define SOURCE_CONFIGURATION_CONFIGURATION_H

// The process-wide configuration store, reached through Configuration::config().
//
// A KeyLocation (profile, application, key) names one setting: the profile is a
// directory under the configuration root (nested profiles joined by "/"; a "\" in a
// profile name is taken as "/"), the application one file in it, the key one line of
// the file. The store opens each profile at its first use, keeps it in memory and
// answers reads from memory; every change is written durably to the application's file
// before the operation returns (see Profile).
//
// Values may refer to other keys: "<KEY>" stands for the value of KEY in the same
// application, "<APP/KEY>" or "<APP\KEY>" for KEY in application APP of the same
// profile. keyValue substitutes references (recursively); a chain of references that
// loops, that runs deeper than kMaxReferenceDepth, that substitutes more than
// kMaxReferences references, or whose value would grow beyond kMaxResolvedValue bytes
// at any step of the substitution throws std::runtime_error (a short text naming the
// key, never the value). The substitution stops at the first of these, before it builds
// anything larger, so a read costs bounded time and memory.
//
// With a mirror root set, every value read through keyValue is also stored, raw, under
// the same profile, application and key below the mirror root.
//
// Threads: every operation of the instance and of the three cursors runs under ONE
// recursive mutex of the instance, so each runs to its end before another starts. In the
// lock order (docs/LOCKING.md) it comes after the components' command locks, the tree
// lock and the workers' schedule locks, and before the log file's lock; nothing waits
// for a thread under it. It is
// recursive because keyValue resolves references through keyValue and the cursors call
// the instance's operations. Components use the locked operations below and never touch
// a Profile themselves; the few friends that call accessProfile must hold storeLock()
// for as long as they use the Profile it returns. The static settings (configuration and
// mirror roots) are meant to be set at start-up, before other threads use the store.
//
// Failures throw std::runtime_error with the texts of this class and of Profile; the
// OS layer's std::system_error passes through unchanged. A profile whose files cannot be
// read is not kept: each use of it tries again and throws again until it is mended.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "configuration/KeyLocation.h"
#include "configuration/Profile.h"
#include "configuration/ProfileCursor.h"

namespace Tessam {
class DirectoryCursor;
}

namespace Application {

class DCParameter;
class DCConfigurableComponent;
class ThreadManager;
class PurgerManager;
class StatisticsManager;

class Configuration {
 public:
  // A chain of references deeper than this throws.
  static constexpr int kMaxReferenceDepth = 64;
  // One read substituting more references than this (all levels together) throws.
  static constexpr int kMaxReferences = 4096;
  // A value that would be longer than this while its references are substituted (at
  // any step, so also the result) throws.
  static constexpr std::size_t kMaxResolvedValue = 65536;

  // Walks the applications of the location's profile (empty application) or the keys
  // of the location's application; stands on the first element after construction.
  // Every step locks the store. The position is kept by name, so changes of the profile
  // between steps (from any thread) do not invalidate the cursor.
  class Cursor {
   public:
    explicit Cursor(const KeyLocation& location);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    bool first();
    bool next();
    bool isValid() const;
    explicit operator bool() const { return isValid(); }
    // For a cursor over applications: the files of the profile directory that the walk
    // leaves out because their names cannot be application names (isSkippedStoredName),
    // as of the profile's last reading, in ascending byte order. Empty for a cursor over
    // keys. The caller reports them (skippedStoredNameNotice gives the text).
    std::vector<std::string> skippedFiles() const;
    Cursor& operator++() {
      next();
      return *this;
    }
    Cursor& operator++(int) {
      next();
      return *this;
    }

   protected:
    // The upper-cased application name or the key at the cursor; throws on an invalid
    // cursor.
    std::string applicationOrKeyAt() const;
    // The raw value of the key at a valid key cursor: no references substituted, nothing
    // mirrored. Throws on an invalid cursor, and (missing application) on a cursor over
    // applications.
    std::string valueAtCursor() const;

   private:
    friend class Configuration;
    const Profile& profile() const;  // under the store lock

    std::string profileName_;
    std::string application_;
    std::unique_ptr<ProfileCursor> cursor_;
  };

  // Walks the applications named "0", "1", "2", ... of the location's profile.
  class NumericCursor {
   public:
    // Stands on application "0" when there is one.
    explicit NumericCursor(const KeyLocation& location);

    bool first();
    // Stands on the last of the gap-free run from "0"; invalid when there is no "0".
    bool last();
    bool next();
    bool previous();
    bool isValid() const { return valid_; }
    explicit operator bool() const { return valid_; }
    NumericCursor& operator++() {
      next();
      return *this;
    }
    NumericCursor& operator++(int) {
      next();
      return *this;
    }
    NumericCursor& operator--() {
      previous();
      return *this;
    }
    NumericCursor& operator--(int) {
      previous();
      return *this;
    }

   private:
    friend class Configuration;
    bool exists(unsigned long number) const;

    std::string profileName_;
    bool valid_ = false;
    unsigned long index_ = ~0UL;  // all bits set before the first positioning
  };

  // Walks the sub-profiles (subdirectories) of the location's profile directory, in
  // ascending byte order. A profile directory that does not exist has none.
  class SubprofilesCursor {
   public:
    explicit SubprofilesCursor(const KeyLocation& location);
    ~SubprofilesCursor();
    SubprofilesCursor(const SubprofilesCursor&) = delete;
    SubprofilesCursor& operator=(const SubprofilesCursor&) = delete;

    bool first();
    bool next();
    bool isValid() const;
    explicit operator bool() const { return isValid(); }
    SubprofilesCursor& operator++() {
      next();
      return *this;
    }
    SubprofilesCursor& operator++(int) {
      next();
      return *this;
    }

    // The location with the profile replaced by the location's profile, "/" and the
    // name of the subdirectory at the cursor (application and key kept).
    KeyLocation keyLocationAtCursor() const;

   private:
    KeyLocation location_;  // a copy: the cursor does not depend on the caller's object
    std::unique_ptr<Tessam::DirectoryCursor> directories_;  // null: no such directory
  };

  // Process-wide settings. The configuration root is where profile directories lie;
  // empty (the default) means the current directory. The mirror root is empty (no
  // mirror) unless a host program sets it.
  static void setConfigPath(const std::string& path);
  static const std::string& configPath();
  static void setMirrorConfigPath(const std::string& path);
  static std::string mirrorConfigPath();

  // The instance, created at the first call. Safe from any thread.
  static Configuration& config();
  // Destroys the instance (closing every profile without optimising; nothing is written)
  // and forgets it; the next config() creates a new one. No other thread may be using
  // the store.
  static void destroy();

  // Reading values.
  // The value with references substituted; also stores the raw values read into the
  // mirror. A missing application or key throws.
  std::string keyValue(const KeyLocation& location) const;
  int integerKeyValue(const KeyLocation& location) const;         // signed decimal
  unsigned long hexKeyValue(const KeyLocation& location) const;   // unsigned base 16
  bool isPositiveValue(const KeyLocation& location) const;        // "Y", "YES", "1", any case
  bool isNullValue(const KeyLocation& location) const;            // "NULL", any case
  // The value that the raw text would read as if it were stored at the location (its
  // key), with references substituted exactly as keyValue would substitute them at the
  // next start: a reference to a missing application or key, a chain that loops (also
  // back to the location's own key), that runs too deep or substitutes too many
  // references, or a result longer than kMaxResolvedValue throws std::runtime_error.
  // Nothing is written, not even to the mirror; the location's application need not
  // exist yet.
  std::string resolveValue(const KeyLocation& location, const std::string& raw) const;
  // The raw comment of the key (empty when it has none); a missing key throws.
  std::string comment(const KeyLocation& location) const;
  bool hasKey(const KeyLocation& location) const;  // false without the application
  bool hasApplication(const KeyLocation& location) const;
  std::size_t numberOfApplications(const KeyLocation& location) const;
  std::size_t numberOfKeys(const KeyLocation& location) const;  // throws without the application
  // n - 1 for the gap-free run of applications "0" ... "n-1"; all bits set without "0".
  unsigned long numberOfNumericApplications(const KeyLocation& location) const;

  // Changing values and applications. Each writes before it returns.
  Configuration& addApplication(const KeyLocation& location);
  // comment: null keeps an existing key's comment.
  Configuration& addOrReplaceKey(const KeyLocation& location, const std::string& value,
                                 const char* comment = nullptr);
  // Present so that a string literal does not pick the bool form.
  Configuration& addOrReplaceKey(const KeyLocation& location, const char* value,
                                 const char* comment = nullptr);
  // Writes "YES" or "NO".
  Configuration& addOrReplaceKey(const KeyLocation& location, bool flag,
                                 const char* comment = nullptr);
  // A number would silently become "YES" or "NO" through the bool form: write its text.
  template <typename Number>
    requires std::is_arithmetic_v<Number> && (!std::is_same_v<Number, bool>)
  Configuration& addOrReplaceKey(const KeyLocation& location, Number value,
                                 const char* comment = nullptr) = delete;
  // Deletes the key, and the application (with its file) when no key is left. Nothing
  // happens when the application or the key is missing.
  Configuration& removeKey(const KeyLocation& location);
  // Deletes the application and its file; nothing happens when it is missing.
  Configuration& removeApplication(const KeyLocation& location);
  // When the profile is open: forgets it (and any open profile below it) and removes its
  // directory with everything in it. A profile that is not open is left alone.
  Configuration& removeProfile(const KeyLocation& location);
  // Throw when the application does not exist.
  Configuration& renameApplication(const KeyLocation& location, const std::string& newName);
  Configuration& copyApplication(const KeyLocation& location, const std::string& newName);
  // Rereads the profile's files. When that fails the profile is forgotten (the next use
  // opens it again) and the error propagates.
  Configuration& reloadProfile(const KeyLocation& location);
  // Closes every (mirror) profile in order of their paths, optimising each first when
  // asked.
  Configuration& closeProfiles(bool optimize);
  Configuration& closeMirrorProfiles(bool optimize);

  // Cursor values: forwarders to the cursors.
  std::string applicationOrKeyAt(const Cursor& cursor) const;
  std::string valueAtCursor(const Cursor& cursor) const;
  int integerValueAtCursor(const Cursor& cursor) const;
  unsigned long applicationAt(const NumericCursor& cursor) const;

 protected:
  friend class DCParameter;
  friend class DCConfigurableComponent;
  friend class ThreadManager;
  friend class PurgerManager;
  friend class StatisticsManager;

  // The profile of that name under the configuration root, opened (directory created
  // when missing, all files read) and kept at its first use. Both forms behave alike.
  // Hold storeLock() for as long as the returned profile is used.
  Profile& accessProfile(const std::string& profileName);
  const Profile& accessProfile(const std::string& profileName) const;
  // The same under the mirror root.
  Profile& accessMirrorProfile(const std::string& profileName);
  // The one lock of the store (see the header comment).
  std::recursive_mutex& storeLock() const { return lock_; }

 private:
  using Profiles = std::map<std::string, std::unique_ptr<Profile>, std::less<>>;
  using ProfileNames = std::map<std::string, Profile*, std::less<>>;
  struct ReferenceChain;

  Configuration();
  ~Configuration();
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  Profile& open(Profiles& byPath, ProfileNames& byName, const std::string& root,
                const std::string& profileName) const;
  void forget(Profiles& byPath, ProfileNames& byName, Profiles::iterator profile) const;
  void closeAll(Profiles& byPath, ProfileNames& byName, bool optimize);
  std::string resolve(const std::string& profileName, std::string_view application,
                      std::string_view key, ReferenceChain& chain) const;
  std::string substitute(const std::string& profileName, std::string_view application,
                         std::string_view key, const std::string& raw,
                         ReferenceChain& chain) const;
  void mirror(const std::string& profileName, std::string_view application,
              std::string_view key, const std::string& value,
              const std::string& comment) const;

  // The one lock: guards every member below, and the static roots while an instance
  // exists. Re-entered by keyValue (references) and by the cursors.
  mutable std::recursive_mutex lock_;
  // Owned profiles by full directory path; and the same profiles by profile name as
  // given, so that a read finds its profile without building the path.
  mutable Profiles profiles_;
  mutable ProfileNames profilesByName_;
  mutable Profiles mirrorProfiles_;
  mutable ProfileNames mirrorProfilesByName_;
};

}  // namespace Application

#endif  // SOURCE_CONFIGURATION_CONFIGURATION_H
