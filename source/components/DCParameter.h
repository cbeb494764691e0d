#ifndef SOURCE_COMPONENTS_DCPARAMETER_H
#define SOURCE_COMPONENTS_DCPARAMETER_H

// One typed setting of a configurable component: a named value with a comment, an
// optional default and property bits, bound to a member variable of its component (the
// target) and stored under its name in the component's application of the
// configuration store. Owned by its component (DCConfigurableComponent::addParameter).
//
// Threads: commands change values while the component's tasks read the targets on
// their workers. So the numeric and Boolean targets are atomics (std::atomic<bool>,
// std::atomic<double>, std::atomic<std::int32_t>, std::atomic<std::uint32_t>), which a
// task may read at any time; text targets are std::string, written only while the
// owning component's parameter lock is held (DCConfigurableComponent::parameterLock()),
// and read by other threads under that lock (or copied under it at the start of a run).
// The parameter object itself (value, properties) is changed only on the command path,
// under the owner's command lock; value and default are also written under the
// parameter lock, so that other components' commands may read them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "configuration/KeyLocation.h"

namespace Application {

// Each value is the code of the letter that the listing shows; the comment names the
// type of the target variable.
enum ParameterTypes : std::uint32_t {
  Boolean = 'B',    // std::atomic<bool>, "YES" / "NO"
  Double = 'D',     // std::atomic<double>
  FtpPath = 'F',    // std::string, ftp://...
  Signed = 'I',     // std::atomic<std::int32_t>
  LocalPath = 'L',  // std::string, full local path
  Path = 'P',       // std::string, full local path or ftp path
  String = 'S',     // std::string
  FileName = 'T',   // std::string, full local path
  Unsigned = 'U',   // std::atomic<std::uint32_t>
};

// The member variable a parameter writes its value to: one of the types above, or none
// (the parameter then only keeps its text). Not owned: a member of the owning component.
class ParameterTarget {
 public:
  ParameterTarget(std::nullptr_t) {}  // NOLINT: no target
  ParameterTarget(std::atomic<bool>* target) : target_(target) {}           // NOLINT
  ParameterTarget(std::atomic<double>* target) : target_(target) {}         // NOLINT
  ParameterTarget(std::atomic<std::int32_t>* target) : target_(target) {}   // NOLINT
  ParameterTarget(std::atomic<std::uint32_t>* target) : target_(target) {}  // NOLINT
  ParameterTarget(std::string* target) : target_(target) {}                 // NOLINT

  // Whether a value of the type letter can be written here (anything fits no target).
  bool fits(ParameterTypes type) const;
  bool empty() const { return std::holds_alternative<std::monostate>(target_); }
  template <typename T>
  T* as() const {
    T* const* target = std::get_if<T*>(&target_);
    return target != nullptr ? *target : nullptr;
  }

 private:
  std::variant<std::monostate, std::atomic<bool>*, std::atomic<double>*,
               std::atomic<std::int32_t>*, std::atomic<std::uint32_t>*, std::string*>
      target_;
};

class DCParameter {
 public:
  // Property bits.
  static constexpr std::uint32_t kRuntimeChangeable = 1;
  static constexpr std::uint32_t kVisible = 2;
  static constexpr std::uint32_t kEditable = 4;
  static constexpr std::uint32_t kHasDefault = 8;
  static constexpr std::uint32_t kUsingDefault = 16;
  static constexpr std::uint32_t kAdministrator = 32;
  static constexpr std::uint32_t kInstaller = 64;
  // The combinations the components use.
  static constexpr std::uint32_t kOperatorChangeable = 7;
  static constexpr std::uint32_t kAdministratorChangeable = 39;
  static constexpr std::uint32_t kInstallerChangeable = 71;

  // A null defaultValue means no default (bit 8 stays as properties say). A target that
  // does not fit the type throws std::logic_error.
  DCParameter(const std::string& name, ParameterTypes type, ParameterTarget target,
              KeyLocation& ownerLocation, const char* comment = nullptr,
              const char* defaultValue = nullptr, std::uint32_t properties = kOperatorChangeable);
  // The default is stored; bit 8 is set unless it equals nodefaultValue().
  DCParameter(const std::string& name, ParameterTypes type, ParameterTarget target,
              KeyLocation& ownerLocation, const char* comment, const std::string& defaultValue,
              std::uint32_t properties = kOperatorChangeable);
  virtual ~DCParameter();
  DCParameter(const DCParameter&) = delete;
  DCParameter& operator=(const DCParameter&) = delete;

  // "DCParameter:nodefault": the default text that means "no default".
  static const std::string& nodefaultValue();

  const std::string& name() const { return name_; }
  const std::string& comment() const { return comment_; }
  // Copies, taken under the owner's parameter lock: the manager's default component is
  // read by its children's commands while its own commands change it.
  std::string defaultValue() const;
  std::string value() const;
  ParameterTypes type() const { return type_; }
  std::uint32_t properties() const { return properties_; }
  const KeyLocation& keyLocation() const { return keyLocation_; }
  DCParameter& setDefaultValue(const std::string& text);

  bool isRuntimeChangeable() const { return properties_ & kRuntimeChangeable; }
  bool isVisible() const { return properties_ & kVisible; }
  bool isEditable() const { return properties_ & kEditable; }
  bool hasDefaultValue() const { return properties_ & kHasDefault; }
  bool isUsingDefault() const { return properties_ & kUsingDefault; }
  bool needsAdministratorPrivileges() const { return properties_ & kAdministrator; }
  bool needsInstallerPrivileges() const { return properties_ & kInstaller; }
  // Whether the last change was made for the running system only (keep store), so that
  // the store may hold another value than the parameter now has.
  bool isStoreBehind() const { return storeBehind_; }

  // Applies the text to the target, then keeps it as value(). Throws
  // std::runtime_error("Invalid boolean parameter value") for a Boolean other than YES/NO.
  DCParameter& changeValue(const std::string& text);
  // The change a command makes; keepStore true writes nothing to the store. applied,
  // when given, is what the running system takes instead of the text: the text with its
  // references resolved, as the next start will read it.
  DCParameter& modifyValue(const std::string& text, bool keepStore);
  DCParameter& modifyValue(const std::string& text, bool keepStore, const std::string& applied);
  // Empty when valid, otherwise the reason. An Unsigned or Signed text must also name a
  // number within the 32-bit range of its target (leading zeros allowed), so that the
  // value applied is the one stored and listed.
  virtual std::string isValidValue(const std::string& text) const;
  // The listing line: "(UPN) PORT = 23 //TCP port".
  virtual std::string asString() const;

  DCParameter& saveValue();
  DCParameter& saveValue(const std::string& text);
  // The value to start with: stored value, else default, else stored default; throws
  // "ERROR: '%s' not found in profile %s application %s key %s" when there is none.
  std::string loadValue();
  DCParameter& removeValueFromIni();

  // The key under which the value is stored (the name, or the owner's key, a blank and
  // the name).
  std::string storageKey() const;

  // The owner's parameter lock, held by changeValue() while it writes a text target.
  // Set by DCConfigurableComponent::addParameter; null (no locking) until then.
  DCParameter& setTargetLock(std::mutex* lock) {
    targetLock_ = lock;
    return *this;
  }

 protected:
  DCParameter& setProperties(std::uint32_t properties) {
    properties_ = properties;
    return *this;
  }

 private:
  // Throws std::logic_error when the target does not fit the type.
  void checkTarget() const;

  std::string name_;
  ParameterTarget target_;  // not owned: a member of the owning component
  std::string value_;
  ParameterTypes type_;
  std::string comment_;
  std::string defaultValue_;
  std::uint32_t properties_;
  KeyLocation& keyLocation_;  // the owner's: a rename of the owner moves the storage too
  std::mutex* targetLock_ = nullptr;  // not owned: the owner's parameterLock()
  bool storeBehind_ = false;  // see isStoreBehind()
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCPARAMETER_H
