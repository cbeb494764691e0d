#include "components/DCParameter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "configuration/Configuration.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// Full local paths: a drive letter, colon and separator; a share ("\\server\share");
// and, on this system, an absolute path. Stored configurations written with the
// drive and share forms still load.
constexpr const char* kLocalPatterns[] = {"?:\\*", "?:/*", "\\\\*\\*", "/*"};
// "FTPS://" is explicit TLS on the same protocol.
constexpr const char* kFtpPatterns[] = {"FTP://*", "FTP:\\\\*", "FTPS://*"};

constexpr long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr long kUInt32Max = std::numeric_limits<std::uint32_t>::max();

template <std::size_t N>
bool matchesAny(const char* const (&patterns)[N], const std::string& text) {
  for (const char* pattern : patterns) {
    if (Tessam::wildcardMatch(pattern, text)) {
      return true;
    }
  }
  return false;
}

bool isLocalPath(const std::string& text) { return matchesAny(kLocalPatterns, text); }

// Whether a number that the type's test accepted (digits after an optional sign) lies
// within lowest .. highest. Leading zeros count for nothing; more than ten digits after
// them are beyond every 32-bit value.
bool isWithin(std::string_view text, long long lowest, long long highest) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t significant = text.find_first_not_of('0');
  if (significant == std::string_view::npos) {
    return lowest <= 0 && 0 <= highest;
  }
  text.remove_prefix(significant);
  if (text.size() > 10) {
    return false;
  }
  long long magnitude = 0;
  for (const char digit : text) {
    magnitude = magnitude * 10 + (digit - '0');
  }
  const long long value = negative ? -magnitude : magnitude;
  return lowest <= value && value <= highest;
}

bool isFtpPath(const std::string& text) {
  return matchesAny(kFtpPatterns, Tessam::toUpper(text));
}

}  // namespace

DCParameter::DCParameter(const std::string& name, ParameterTypes type, ParameterTarget target,
                         KeyLocation& ownerLocation, const char* comment,
                         const char* defaultValue, std::uint32_t properties)
    : name_(Tessam::toUpper(name)),
      target_(target),
      type_(type),
      comment_(comment != nullptr ? comment : ""),
      defaultValue_(defaultValue != nullptr ? defaultValue : ""),
      properties_(defaultValue != nullptr ? properties | kHasDefault : properties),
      keyLocation_(ownerLocation) {
  checkTarget();
}

DCParameter::DCParameter(const std::string& name, ParameterTypes type, ParameterTarget target,
                         KeyLocation& ownerLocation, const char* comment,
                         const std::string& defaultValue, std::uint32_t properties)
    : name_(Tessam::toUpper(name)),
      target_(target),
      type_(type),
      comment_(comment != nullptr ? comment : ""),
      defaultValue_(defaultValue),
      properties_(defaultValue != nodefaultValue() ? properties | kHasDefault : properties),
      keyLocation_(ownerLocation) {
  checkTarget();
}

DCParameter::~DCParameter() = default;

bool ParameterTarget::fits(ParameterTypes type) const {
  if (empty()) return true;
  switch (type) {
    case Boolean:
      return as<std::atomic<bool>>() != nullptr;
    case Double:
      return as<std::atomic<double>>() != nullptr;
    case Signed:
      return as<std::atomic<std::int32_t>>() != nullptr;
    case Unsigned:
      return as<std::atomic<std::uint32_t>>() != nullptr;
    case FtpPath:
    case LocalPath:
    case Path:
    case String:
    case FileName:
      return as<std::string>() != nullptr;
  }
  return false;
}

void DCParameter::checkTarget() const {
  if (!target_.fits(type_)) {
    throw std::logic_error("parameter " + name_ + ": its target does not hold a value of type " +
                           std::string(1, static_cast<char>(type_)));
  }
}

const std::string& DCParameter::nodefaultValue() {
  static const std::string marker = "DCParameter:nodefault";
  return marker;
}

namespace {

// Holds the parameter lock when there is one (none before addParameter()).
class OptionalLock {
 public:
  explicit OptionalLock(std::mutex* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~OptionalLock() {
    if (lock_ != nullptr) lock_->unlock();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;

 private:
  std::mutex* lock_;
};

}  // namespace

DCParameter& DCParameter::setDefaultValue(const std::string& text) {
  OptionalLock guard(targetLock_);
  defaultValue_ = text;
  return *this;
}

std::string DCParameter::defaultValue() const {
  OptionalLock guard(targetLock_);
  return defaultValue_;
}

std::string DCParameter::value() const {
  OptionalLock guard(targetLock_);
  return value_;
}

DCParameter& DCParameter::changeValue(const std::string& text) {
  // A parameter without a target variable only keeps its text.
  if (!target_.empty()) {
    switch (type_) {
      case Boolean:
        if (text == "YES") {
          target_.as<std::atomic<bool>>()->store(true);
        } else if (text == "NO") {
          target_.as<std::atomic<bool>>()->store(false);
        } else {
          throw std::runtime_error("Invalid boolean parameter value");
        }
        break;
      case Double:
        target_.as<std::atomic<double>>()->store(Tessam::toDouble(text));
        break;
      case Signed:
        // Beyond the 32-bit range the number stops at the nearest limit, as a 32-bit
        // atol does; it never wraps round. Validation refuses such a text, so only a
        // caller that skips it gets here with one.
        target_.as<std::atomic<std::int32_t>>()->store(
            static_cast<std::int32_t>(std::clamp<long>(Tessam::toInt(text), kInt32Min, kInt32Max)));
        break;
      case Unsigned:
        // Read like a signed number and kept as it comes: "-1" gives the largest value.
        // A number too large for 32 bits stops at the largest value instead of wrapping
        // round to a small one (4294967296 would otherwise act as 0).
        target_.as<std::atomic<std::uint32_t>>()->store(static_cast<std::uint32_t>(
            std::clamp<long>(Tessam::toInt(text), kInt32Min, kUInt32Max)));
        break;
      case FtpPath:
      case LocalPath:
      case Path:
      case String:
      case FileName: {
        OptionalLock guard(targetLock_);
        *target_.as<std::string>() = text;
        break;
      }
    }
  }
  OptionalLock guard(targetLock_);
  value_ = text;
  return *this;
}

DCParameter& DCParameter::modifyValue(const std::string& text, bool keepStore) {
  return modifyValue(text, keepStore, text);
}

DCParameter& DCParameter::modifyValue(const std::string& text, bool keepStore,
                                      const std::string& resolved) {
  std::string applied = resolved;
  if (text == "DEFAULT" && hasDefaultValue()) {
    // The key is removed once; a parameter already on its default has none stored,
    // unless it went there for the running system only and the store still holds a
    // value of its own.
    if ((!isUsingDefault() || storeBehind_) && !keepStore) {
      removeValueFromIni();
    }
    properties_ |= kUsingDefault;
    applied = defaultValue();
  } else {
    properties_ &= ~kUsingDefault;
    if (!keepStore) {
      saveValue(text);
    }
  }
  storeBehind_ = keepStore;
  if (isRuntimeChangeable()) {
    changeValue(applied);
  }
  return *this;
}

std::string DCParameter::isValidValue(const std::string& text) const {
  if (type_ == String) {
    return {};
  }
  if (text.empty() &&
      (type_ == Unsigned || type_ == Signed || type_ == Double || type_ == Boolean)) {
    return "Parameter value can not be empty string";
  }
  switch (type_) {
    case Boolean:
      return text == "YES" || text == "NO"
                 ? std::string()
                 : "Parameter type is Boolean but it is neither YES nor NO";
    case Double:
      return Tessam::isFloatingPoint(text)
                 ? std::string()
                 : "Parameter type is Double but not all characters in new value are digits";
    case Signed:
      if (!Tessam::isSignedNumber(text)) {
        return "Parameter type is Signed but not all characters in new value are digits";
      }
      // The running value is a 32-bit number: one beyond it would be applied as another
      // number than the text that is stored and listed.
      return isWithin(text, kInt32Min, kInt32Max)
                 ? std::string()
                 : "Parameter type is Signed but the value is out of its range -2147483648 to "
                   "2147483647";
    case Unsigned:
      if (!Tessam::isAllDigits(text)) {
        return "Parameter type is Unsigned but not all characters in new value are digits";
      }
      return isWithin(text, 0, kUInt32Max)
                 ? std::string()
                 : "Parameter type is Unsigned but the value is out of its range 0 to "
                   "4294967295";
    case FtpPath:
      return isFtpPath(text) ? std::string()
                             : "Parameter type is FTP path but it doesn't start with 'ftp://' ";
    case LocalPath:
    case FileName:
      return text.empty() || isLocalPath(text)
                 ? std::string()
                 : "Parameter type is local path but it is not a full path qualifier including "
                   "drive letter or share name ";
    case Path:
      return text.empty() || isLocalPath(text) || isFtpPath(text)
                 ? std::string()
                 : "Parameter value is not a valid full path (including share name or drive "
                   "letter) or ftp path";
    case String:
      break;
  }
  return {};
}

std::string DCParameter::asString() const {
  OptionalLock guard(targetLock_);
  std::string line;
  line.reserve(name_.size() + value_.size() + comment_.size() + 16);
  line += '(';
  line += static_cast<char>(type_);
  line += isEditable() ? 'P' : 'R';
  line += !hasDefaultValue() ? 'N' : isUsingDefault() ? 'D' : 'A';
  line += ") ";
  line += name_;
  line += " = ";
  // A directory on an FTP server may carry its password: listings never show it.
  line += type_ == Path || type_ == FtpPath ? Tessam::hideUrlPasswords(value_) : value_;
  line += " //";
  line += comment_;
  return line;
}

std::string DCParameter::storageKey() const {
  return keyLocation_.key().empty() ? name_ : keyLocation_.key() + " " + name_;
}

DCParameter& DCParameter::saveValue() { return saveValue(value()); }

DCParameter& DCParameter::saveValue(const std::string& text) {
  Configuration::config().addOrReplaceKey(
      KeyLocation(keyLocation_.profile(), keyLocation_.application(), storageKey()), text);
  return *this;
}

std::string DCParameter::loadValue() {
  const KeyLocation location(keyLocation_.profile(), keyLocation_.application(), storageKey());
  Configuration& config = Configuration::config();
  // One lock over the question and the read: another thread removing the key in
  // between would otherwise turn a present value into a "not found" failure.
  std::lock_guard<std::recursive_mutex> guard(config.storeLock());
  if (config.hasKey(location)) {
    return config.keyValue(location);
  }
  if (hasDefaultValue()) {
    properties_ |= kUsingDefault;
    return defaultValue_;
  }
  const KeyLocation storedDefault =
      keyLocation_.key().empty()
          ? KeyLocation(keyLocation_.profile(), "DEFAULT", name_)
          : KeyLocation(keyLocation_.profile(), keyLocation_.application(), "DEFAULT " + name_);
  if (config.hasKey(storedDefault)) {
    defaultValue_ = config.keyValue(storedDefault);
    properties_ |= kHasDefault | kUsingDefault;
    return defaultValue_;
  }
  throw std::runtime_error(Tessam::format(
      "ERROR: '%s' not found in profile %s application %s key %s", name_.c_str(),
      location.profile().c_str(), location.application().c_str(), location.key().c_str()));
}

DCParameter& DCParameter::removeValueFromIni() {
  Configuration::config().removeKey(
      KeyLocation(keyLocation_.profile(), keyLocation_.application(), storageKey()));
  return *this;
}

}  // namespace Application
