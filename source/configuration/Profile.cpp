#include "configuration/Profile.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "configuration/ProfileCursor.h"
#include "configuration/StoredName.h"
#include "platform/DirectoryCursor.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// Longest line an application file may hold: the bytes before its line feed, so a
// carriage return counts. Reading refuses longer lines, and writing refuses entries
// that would make one, so every file the store writes can be read back.
constexpr std::size_t kMaxLineLength = 64 * 1024;
constexpr std::string_view kCommentMarker = " //";
constexpr std::string_view kTemporarySuffix = ".$$$";

unsigned char upperCased(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Bytes that a text line may not hold: the control bytes except tab, carriage return
// and line feed (a line feed ends the line, a carriage return at its end is stripped).
bool isNotText(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool holdsNonText(std::string_view text) {
  for (const char c : text) {
    if (isNotText(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Why an entry cannot be written so that the reader gets it back unchanged; empty
// when it can. A file that read back differently would silently change a setting or
// fail to open at all (a duplicate key, a line without "=").
std::string whyNotWritable(std::string_view key, std::string_view value,
                           std::string_view comment) {
  for (const std::string_view text : {key, value, comment}) {
    if (holdsLineBreakOrNul(text)) return "it holds a carriage return, line feed or NUL byte";
    if (holdsNonText(text)) return "it holds bytes that are not text";
  }
  if (key.find('=') != std::string_view::npos) return "the key holds \"=\"";
  if (key.starts_with("//")) return "the key begins with \"//\"";
  if (key.find(kCommentMarker) != std::string_view::npos) return "the key holds \" //\"";
  if (!key.empty() && (isBlank(key.front()) || isBlank(key.back()))) {
    return "the key begins or ends with a blank";
  }
  // The writer puts " = " before the value, so a value beginning with "//" reads back
  // as a comment just like one holding " //".
  if (value.find(kCommentMarker) != std::string_view::npos || value.starts_with("//")) {
    return "the value holds \" //\" or begins with \"//\" and would read back as a comment";
  }
  // key " = " value [" // " comment] and the carriage return before the line feed
  const std::size_t lineLength =
      key.size() + 3 + value.size() + (comment.empty() ? 0 : 4 + comment.size()) + 1;
  if (lineLength > kMaxLineLength) {
    return "the line would be longer than " + std::to_string(kMaxLineLength) + " bytes";
  }
  return {};
}

std::string directoryOf(const std::string& path) {
  std::string directory = Tessam::parentPath(path);
  return directory.empty() ? std::string(".") : directory;
}

// The move of a finished temporary file over its target: tried twice, then the second
// error propagates and the temporary file stays (its name holds a ".", so no reader
// takes it for an application).
void moveOverWithRetry(const std::string& from, const std::string& to) {
  try {
    Tessam::moveFile(from, to, true);
  } catch (const std::exception&) {
    Tessam::moveFile(from, to, true);
  }
}

// What an operation on an application the profile does not hold throws; the text is
// the one callers have always matched, spelling included. The name may come from a
// reference inside a value, so only a bounded part of it is shown.
std::runtime_error noSuchApplication(const char* operation, std::string_view name,
                                     const std::string& profilePath) {
  return std::runtime_error(
      Tessam::format("Profile::%s(): Application %s does'nt exist in profile %s", operation,
                     printableName(name).c_str(), profilePath.c_str()));
}

// What reading a missing key throws; the key is shown bounded, as above.
std::runtime_error noSuchKey(std::string_view key, const std::string& applicationPath) {
  return std::runtime_error(Tessam::format(
      "Profile::Application::keyValue(): Key %s doesn't exist in application %s",
      printableName(key).c_str(), applicationPath.c_str()));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Profile::Application

Profile::Application::Application(std::string path) : path_(std::move(path)) {
  if (Tessam::fileExists(path_)) load();
}

const std::string* Profile::Application::findValue(std::string_view key) const {
  const auto found = keys_.find(key);
  return found == keys_.end() ? nullptr : &found->second.value;
}

const std::string& Profile::Application::keyValue(std::string_view key) const {
  const auto found = keys_.find(key);
  if (found == keys_.end()) {
    throw noSuchKey(key, path_);
  }
  return found->second.value;
}

const std::string& Profile::Application::comment(std::string_view key) const {
  const auto found = keys_.find(key);
  if (found == keys_.end()) {
    throw noSuchKey(key, path_);
  }
  return found->second.comment;
}

bool Profile::Application::hasKey(std::string_view key) const {
  return keys_.find(key) != keys_.end();
}

Profile::Application& Profile::Application::addOrReplaceKey(std::string_view key,
                                                            std::string_view value,
                                                            const char* comment) {
  const std::string why = whyNotWritable(key, value, comment ? comment : "");
  if (!why.empty()) {
    throw std::runtime_error("cannot store key " + std::string(key) + " in application " +
                             path_ + ": " + why);
  }
  const auto found = keys_.find(key);
  if (found != keys_.end()) {
    Entry previous = found->second;
    found->second.value = value;
    if (comment) found->second.comment = comment;
    try {
      save();
    } catch (...) {
      found->second = std::move(previous);  // memory stays what the file holds
      throw;
    }
  } else {
    const auto added =
        keys_.emplace(std::string(key), Entry{std::string(value), comment ? comment : ""}).first;
    try {
      save();
    } catch (...) {
      keys_.erase(added);
      throw;
    }
  }
  return *this;
}

Profile::Application& Profile::Application::deleteKey(std::string_view key) {
  const auto found = keys_.find(key);
  if (found == keys_.end()) {
    throw std::runtime_error(Tessam::format(
        "Profile::Application::deleteKey(..) : Key %s doesn't exist in application %s",
        std::string(key).c_str(), path_.c_str()));
  }
  auto removed = keys_.extract(found);
  try {
    save();
  } catch (...) {
    keys_.insert(std::move(removed));
    throw;
  }
  return *this;
}

Profile::Application& Profile::Application::optimize(const Application& defaults) {
  Keys kept;
  for (const auto& [key, entry] : keys_) {
    const std::string* defaultValue = defaults.findValue(key);
    if (!defaultValue || *defaultValue != entry.value) kept.emplace(key, entry);
  }
  keys_.swap(kept);
  try {
    save();
  } catch (...) {
    keys_.swap(kept);
    throw;
  }
  return *this;
}

const Profile::Application& Profile::Application::save() const {
  write(path_, keys_);
  return *this;
}

void Profile::Application::write(const std::string& path, const Keys& keys) {
  std::string contents;
  for (const auto& [key, entry] : keys) {
    // A value read from "KEY =//x" begins with "//": after " = " it would read back as
    // a comment, so it follows the "=" directly.
    contents.append(key).append(entry.value.starts_with("//") ? " =" : " = ").append(entry.value);
    if (!entry.comment.empty()) contents.append(" // ").append(entry.comment);
    contents.append("\r\n");
  }
  const std::string temporary = path + std::string(kTemporarySuffix);
  // The rewritten file keeps the mode, owner and group of the one it replaces, and a new
  // one is its owner's alone: application files may hold passwords.
  Tessam::writeReplacementFile(temporary, path, contents, Tessam::kPrivateFileMode);
  moveOverWithRetry(temporary, path);
  Tessam::syncDirectory(directoryOf(path));
}

Profile::Application& Profile::Application::rename(const std::string& newPath) {
  Tessam::moveFile(path_, newPath, false);
  Tessam::syncDirectory(directoryOf(newPath));
  path_ = newPath;
  return *this;
}

void Profile::Application::load() {
  Tessam::File file(path_, "rb");
  Keys keys;
  std::size_t lineNumber = 0;

  // Applies the line rules to one line (without its line feed).
  const auto takeLine = [&](std::string_view raw) {
    ++lineNumber;
    for (const char c : raw) {
      if (isNotText(static_cast<unsigned char>(c))) {
        throw std::runtime_error("application " + path_ +
                                 " holds bytes that are not text in line " +
                                 std::to_string(lineNumber));
      }
    }
    const std::string line = Tessam::strip(raw);
    if (line.empty() || line.starts_with("//")) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      throw std::runtime_error(
          "Profile::Application::load () : Invalid key format in application " + path_);
    }
    std::string key = Tessam::stripTrailing(std::string_view(line).substr(0, equals));
    if (keys.find(key) != keys.end()) {
      throw std::runtime_error("Key " + printableName(key) + " already exist in application " +
                               path_);
    }
    // The comment begins at the first marker after the "=". One inside the key (a file
    // edited by hand: "A // B = 1") belongs to the key: taken as the comment's start, the
    // comment would hold the "=" and the value, and grow by them at every write.
    const std::size_t marker = line.find(kCommentMarker, equals + 1);
    std::string_view value = std::string_view(line).substr(equals + 1);
    std::string comment;
    if (marker != std::string::npos) {
      value = std::string_view(line).substr(equals + 1, marker - equals - 1);
      comment = Tessam::stripLeading(std::string_view(line).substr(marker + kCommentMarker.size()));
    }
    keys.emplace(std::move(key), Entry{Tessam::strip(value), std::move(comment)});
  };

  std::string line;
  char buffer[16 * 1024];
  for (;;) {
    const std::size_t count = file.read(buffer, sizeof buffer);
    if (count == 0) break;
    std::string_view chunk(buffer, count);
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::size_t take = end == std::string_view::npos ? chunk.size() : end;
      if (line.size() + take > kMaxLineLength) {
        throw std::runtime_error("line too long in application " + path_ + " (line " +
                                 std::to_string(lineNumber + 1) + " holds more than " +
                                 std::to_string(kMaxLineLength) + " bytes)");
      }
      line.append(chunk.substr(0, take));
      if (end == std::string_view::npos) break;
      takeLine(line);
      line.clear();
      chunk.remove_prefix(end + 1);
    }
  }
  if (!line.empty()) takeLine(line);
  keys_ = std::move(keys);
}

// ---------------------------------------------------------------------------------------
// Profile

bool Profile::UpperCaseLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = upperCased(static_cast<unsigned char>(a[i]));
    const unsigned char y = upperCased(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

Profile::Profile(std::string path) : path_(std::move(path)) {
  if (!Tessam::directoryExists(path_)) Tessam::createDirectory(path_, true);
  applications_ = read(skippedFiles_);
}

Profile::~Profile() = default;

Profile::Applications Profile::read(std::vector<std::string>& skipped) const {
  Applications applications;
  skipped.clear();
  Tessam::DirectoryCursor files(path_, "*", Tessam::DirectoryCursor::Kind::Files);
  for (bool more = files.first(); more; more = files.next()) {
    // The same rule as for the names the commands accept: a file that could not have
    // been created as an application (an editor's backup "MAIN~", a text file, a
    // temporary ".$$$" file) must not become one, e.g. a second live worker.
    if (isSkippedStoredName(files.name())) {
      skipped.push_back(files.name());
      continue;
    }
    // A later name that differs only in case replaces the earlier one.
    applications.insert_or_assign(Tessam::toUpper(files.name()),
                                  std::make_unique<Application>(files.fullName()));
  }
  return applications;
}

std::string Profile::filePath(std::string_view name) const {
  std::string path = path_;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

void Profile::checkApplicationName(std::string_view name, const std::string& profilePath) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    throw std::runtime_error("invalid application name \"" + printableName(name) +
                             "\" in profile " + profilePath +
                             ": a name may not be empty, \".\" or \"..\", nor hold \"/\", "
                             "\"\\\" or a NUL byte");
  }
}

bool Profile::hasApplication(std::string_view application) const {
  return applications_.find(application) != applications_.end();
}

Profile::Application* Profile::findApplication(std::string_view name) {
  const auto found = applications_.find(name);
  return found == applications_.end() ? nullptr : found->second.get();
}

const Profile::Application* Profile::findApplication(std::string_view name) const {
  const auto found = applications_.find(name);
  return found == applications_.end() ? nullptr : found->second.get();
}

Profile::Application& Profile::application(std::string_view name) {
  return const_cast<Application&>(std::as_const(*this).application(name));
}

const Profile::Application& Profile::application(std::string_view name) const {
  const Application* found = findApplication(name);
  if (!found) {
    throw noSuchApplication("application", name, path_);
  }
  return *found;
}

Profile& Profile::addApplication(std::string_view name) {
  if (hasApplication(name)) return *this;
  checkApplicationName(name, path_);
  auto created = std::make_unique<Application>(filePath(name));
  created->save();
  applications_.emplace(Tessam::toUpper(name), std::move(created));
  return *this;
}

Profile& Profile::deleteApplication(std::string_view name) {
  const auto found = applications_.find(name);
  if (found == applications_.end()) {
    throw noSuchApplication("deleteApplication", name, path_);
  }
  // The file goes first: when it cannot be deleted, the application stays listed, as it
  // would be again at the next reading.
  const std::string& file = found->second->name();
  if (Tessam::pathExists(file)) {
    Tessam::deleteFile(file);
    Tessam::syncDirectory(directoryOf(file));
  }
  applications_.erase(found);
  return *this;
}

Profile& Profile::renameApplication(std::string_view application, std::string_view newName) {
  const auto found = applications_.find(application);
  if (found == applications_.end()) {
    throw noSuchApplication("renameApplication", application, path_);
  }
  checkApplicationName(newName, path_);
  const std::string upperName = Tessam::toUpper(newName);
  // The file moves first; on failure the application keeps its name and file.
  found->second->rename(filePath(upperName));
  std::unique_ptr<Application> moved = std::move(found->second);
  applications_.erase(found);
  applications_.insert_or_assign(upperName, std::move(moved));
  return *this;
}

Profile& Profile::copyApplication(std::string_view application, std::string_view newName) {
  const auto found = applications_.find(application);
  if (found == applications_.end()) {
    throw noSuchApplication("copyApplication", application, path_);
  }
  checkApplicationName(newName, path_);
  const std::string upperName = Tessam::toUpper(newName);
  const std::string source = found->second->name();
  const std::string target = filePath(upperName);
  // Copying a file onto itself would truncate it: the copy is already there.
  if (source == target) return *this;
  // Through a synced temporary file, like every other write of an application file.
  const std::string temporary = target + std::string(kTemporarySuffix);
  Tessam::copyFile(source, temporary, true);
  Tessam::File(temporary, "rb").sync();
  moveOverWithRetry(temporary, target);
  Tessam::syncDirectory(directoryOf(target));
  auto copy = std::make_unique<Application>(target);
  applications_.insert_or_assign(upperName, std::move(copy));
  return *this;
}

Profile& Profile::addOrReplaceKey(std::string_view application, std::string_view key,
                                  std::string_view value, const char* comment) {
  if (Application* existing = findApplication(application)) {
    existing->addOrReplaceKey(key, value, comment);
    return *this;
  }
  checkApplicationName(application, path_);
  const std::string upperName = Tessam::toUpper(application);
  auto created = std::make_unique<Application>(filePath(upperName));
  created->addOrReplaceKey(key, value, comment);  // written before it is listed
  applications_.emplace(upperName, std::move(created));
  return *this;
}

const std::string& Profile::keyValue(std::string_view application, std::string_view key) const {
  return this->application(application).keyValue(key);
}

long Profile::integerKeyValue(std::string_view application, std::string_view key) const {
  return Tessam::toInt(keyValue(application, key));
}

const std::string& Profile::comment(std::string_view application, std::string_view key) const {
  return this->application(application).comment(key);
}

bool Profile::hasKey(std::string_view application, std::string_view key) const {
  const Application* found = findApplication(application);
  return found && found->hasKey(key);
}

Profile& Profile::deleteKey(std::string_view application, std::string_view key) {
  this->application(application).deleteKey(key);
  return *this;
}

std::size_t Profile::numberOfKeys(std::string_view application) const {
  return this->application(application).numberOfKeys();
}

const std::string& Profile::applicationOrKeyAt(const ProfileCursor& cursor) const {
  if (!cursor.isValid()) {
    throw std::runtime_error(Tessam::format(
        "Profile::applicationOrKeyAt(): Profile %s Cursor is NOT valid", path_.c_str()));
  }
  return cursor.applicationOrKeyAt();
}

Profile& Profile::optimize() {
  const auto defaults = applications_.find(std::string_view("DEFAULT"));
  if (defaults == applications_.end()) return *this;
  for (auto& [name, application] : applications_) {
    if (application != defaults->second) application->optimize(*defaults->second);
  }
  return *this;
}

Profile& Profile::invalidateCache() {
  std::vector<std::string> skipped;
  Applications fresh = read(skipped);  // throws before anything held is dropped
  applications_.swap(fresh);
  skippedFiles_.swap(skipped);
  return *this;
}

}  // namespace Application
