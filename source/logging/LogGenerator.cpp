#include "logging/LogGenerator.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "platform/TimeStamp.h"

namespace Application {

namespace {

constexpr const char* kType = "LogGenerator";
constexpr const char* kLocationsCommand = "LOCATIONS";
constexpr const char* kLocationsCommandLower = "locations";
constexpr const char* kFileDate = "%Y%m%d";
constexpr const char* kExtension = ".LOG";
constexpr const char* kDateWildcard = "????????";
constexpr std::size_t kDateLength = 8;
constexpr const char* kRecordTime = "%d.%m.%Y %H:%M:%S ";
constexpr const char* kLineEnd = "\r\n";

// What a failure says, for the log line that names both paths already.
std::string cause(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system->code().message();
  }
  return error.what();
}

// Renames from to base, or to the first free one of base + ".1", ".2", ... on the same
// file system, never replacing a file. Answers the name it went to, or nothing when the
// two lie on different file systems. Throws when every name is taken or the rename
// fails otherwise; the file then stays where it was.
std::optional<std::string> renameToFreeName(const std::string& from, const std::string& base) {
  for (unsigned suffix = 0; suffix <= LogGenerator::kMaxArchiveSuffix; ++suffix) {
    const std::string target = suffix == 0 ? base : base + "." + std::to_string(suffix);
    try {
      if (!Tessam::renameWithinFileSystem(from, target, false)) return std::nullopt;
      return target;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists) throw;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "cannot rename " + from + " to " + base);
}

// Moves a file into the archive directory of another file system: copied to a hidden
// temporary name there and synced, renamed to its free name (the name shows nothing or
// the whole file, also after a crash), then deleted where it was.
std::string moveAcrossFileSystems(const std::string& from, const std::string& base) {
  const std::string temporary =
      Tessam::joinPath(Tessam::parentPath(base), "." + Tessam::fileName(base) + ".tmp");
  // Left by a move cut short: the original is still in the log directory.
  if (Tessam::fileExists(temporary)) Tessam::deleteFile(temporary);
  Tessam::copyFile(from, temporary, false);
  std::string target;
  try {
    Tessam::File(temporary, "ab").sync();
    std::optional<std::string> renamed = renameToFreeName(temporary, base);
    if (!renamed) throw std::runtime_error("the archive changed its file system");
    target = *renamed;
    Tessam::syncDirectory(Tessam::parentPath(target));
  } catch (...) {
    try {
      Tessam::deleteFile(temporary);
    } catch (const std::exception&) {
      // The temporary name matches no record file; the next move of this name clears it.
    }
    throw;
  }
  try {
    Tessam::deleteFile(from);
  } catch (const std::exception& error) {
    throw std::runtime_error("copied to " + target + ", but the original stays: " +
                             cause(error));
  }
  return target;
}

// The day of a record file's or numbered archive's name (prefix, eight digits of the
// date, ".LOG", optionally "." and digits), or nothing for any other name.
std::optional<std::uint32_t> dayOfRecordFile(const std::string& name, const std::string& prefix) {
  if (!Tessam::startsWith(name, prefix) || name.size() < prefix.size() + kDateLength) {
    return std::nullopt;
  }
  const std::string digits = name.substr(prefix.size(), kDateLength);
  const std::string rest = name.substr(prefix.size() + kDateLength);
  const std::string extension = kExtension;
  const bool numbered = Tessam::startsWith(rest, extension + ".") &&
                        rest.size() > extension.size() + 1 &&
                        Tessam::isAllDigits(rest.substr(extension.size() + 1));
  if (!Tessam::isAllDigits(digits) || (rest != extension && !numbered)) return std::nullopt;
  const int year = static_cast<int>(Tessam::toUnsigned(digits.substr(0, 4)));
  const int month = static_cast<int>(Tessam::toUnsigned(digits.substr(4, 2)));
  const int day = static_cast<int>(Tessam::toUnsigned(digits.substr(6, 2)));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return Tessam::TimeStamp::dayNumber(year, month, day);
}

}  // namespace

LogGenerator::LogGenerator(const KeyLocation& location, DCObject* owner, const std::string& name)
    : DCTask(location, owner, name, false, kVisible, kOperatorLevel) {}

LogGenerator::~LogGenerator() {
  // No slice may run while the file goes.
  detachFromThread();
  std::lock_guard guard(lock_);
  try {
    file_.close();
  } catch (const std::exception&) {
    // Every record was flushed when it was written; a destructor must not throw.
  }
}

LogGenerator& LogGenerator::initialize() {
  DCTask::initialize();
  addParameter(std::make_unique<DCParameter>(kFilePrefixName, String, &filePrefix_,
                                             mutableKeyLocation(),
                                             "constant part of log file name", nullptr,
                                             DCParameter::kAdministratorChangeable));
  addParameter(std::make_unique<DCParameter>(kLogDirectoryName, Path, &logDirectory_,
                                             mutableKeyLocation(),
                                             "directory where log files are placed", nullptr,
                                             DCParameter::kAdministratorChangeable));
  addParameter(std::make_unique<DCParameter>(kArchiveDirectoryName, Path, &archiveDirectory_,
                                             mutableKeyLocation(),
                                             "directory where log files are archived", nullptr,
                                             DCParameter::kAdministratorChangeable));
  addParameter(std::make_unique<DCParameter>(kPurgeAgeName, Unsigned, &purgeAge_,
                                             mutableKeyLocation(),
                                             "files purge age in days. 0 - purging disabled",
                                             nullptr, DCParameter::kAdministratorChangeable));
  finishLeftOvers();
  // The task was attached to its worker by the task's initialisation, before the
  // directories were known: its slices wait for this.
  initialized_.store(true, std::memory_order_release);
  return *this;
}

std::string LogGenerator::type() const { return kType; }

bool LogGenerator::isType(const std::string& name) const {
  return name == kType || DCTask::isType(name);
}

std::string LogGenerator::verifyParameter(const DCParameter& parameter,
                                          const std::string& value) {
  std::string reason = DCTask::verifyParameter(parameter, value);
  if (!reason.empty()) return reason;
  // Only an absolute path is created: an FTP URL, or the drive and share forms that
  // stored configurations may still hold, would name a directory relative to wherever
  // the service was started.
  if ((parameter.name() == kLogDirectoryName || parameter.name() == kArchiveDirectoryName) &&
      Tessam::startsWith(value, "/")) {
    try {
      if (!Tessam::directoryExists(value)) Tessam::createDirectory(value, true);
    } catch (const std::exception&) {
      // Accepted all the same: starting the next file reports what cannot be created.
    }
  }
  return reason;
}

std::vector<DCComponent::CommandEntry> LogGenerator::commandEntries() const {
  return withOwnCommands(DCTask::commandEntries(),
                         {{kLocationsCommand, kOperatorLevel, "LOCATIONS", "LOCATIONS",
                           "the record files' wildcard, the log directory and the archive "
                           "directory (the word in capitals or in small letters)"}});
}

std::string LogGenerator::processInput(const std::string& command, std::uint32_t accessLevel,
                                       const std::string& userName) {
  if (!isNotLastComponent(command) && (Tessam::startsWith(command, kLocationsCommand) ||
                                       Tessam::startsWith(command, kLocationsCommandLower))) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    const Settings current = settings();
    return logWildcard() + " " + current.logDirectory + " " + current.archiveDirectory;
  }
  return DCTask::processInput(command, accessLevel, userName);
}

LogGenerator& LogGenerator::timeSlice() {
  if (!initialized_.load(std::memory_order_acquire)) return *this;
  const Settings current = settings();
  {
    std::lock_guard guard(lock_);
    if (Tessam::TimeStamp().day() == currentDay_) return *this;
    startFileLocked(current);
  }
  purgeFiles();
  return *this;
}

LogGenerator& LogGenerator::uploadRecord(const std::string& record) {
  std::string line = record;
  // One record, one line: the archive is read line by line.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::lock_guard guard(lock_);
  if (!file_.isOpen()) return *this;
  // Stamped under the lock, so that the times in the file never go backwards.
  line = Tessam::TimeStamp().format(kRecordTime) + line + kLineEnd;
  try {
    file_.write(line);
    file_.flush();
  } catch (const std::exception& error) {
    // Part of the line may still be in the stream; it goes with the stream, and the
    // records wait for the next file rather than each failing in turn.
    try {
      file_.close();
    } catch (const std::exception&) {
    }
    logError(kFailureLevel, Tessam::format("cannot write a record to %s: %s",
                                           currentPath_.c_str(), cause(error).c_str()));
  }
  return *this;
}

std::string LogGenerator::logWildcard() const {
  return logFilePrefix() + kDateWildcard + kExtension;
}

std::string LogGenerator::logDirectory() const { return settings().logDirectory; }

std::string LogGenerator::archiveDirectory() const { return settings().archiveDirectory; }

std::string LogGenerator::logFilePrefix() const { return settings().prefix; }

LogGenerator& LogGenerator::finishLeftOvers() {
  const Settings current = settings();
  std::lock_guard guard(lock_);
  if (!current.logDirectory.empty() && Tessam::directoryExists(current.logDirectory)) {
    try {
      Tessam::DirectoryCursor cursor(current.logDirectory,
                                     current.prefix + kDateWildcard + kExtension,
                                     Tessam::DirectoryCursor::Kind::Files);
      for (bool more = cursor.first(); more; more = cursor.next()) {
        if (cursor.name() == currentFileName_) continue;
        if (archiveLocked(cursor.fullName(), cursor.name(), current.archiveDirectory)) {
          logSysError(kProgressLevel, "Archiving complete %s", cursor.name().c_str());
        }
      }
    } catch (const std::exception& error) {
      logError(kFailureLevel, error.what());  // the listing; this lock, then the log's
    }
  }
  startFileLocked(current);
  return *this;
}

LogGenerator& LogGenerator::startFile() {
  const Settings current = settings();
  std::lock_guard guard(lock_);
  startFileLocked(current);
  return *this;
}

LogGenerator& LogGenerator::stopFile() {
  std::lock_guard guard(lock_);
  closeFileLocked();
  return *this;
}

LogGenerator& LogGenerator::purgeFiles() {
  const std::uint32_t age = purgeAge_.load(std::memory_order_relaxed);
  if (age == 0) return *this;
  const Settings current = settings();
  std::uint32_t today = 0;
  {
    std::lock_guard guard(lock_);
    today = currentDay_;
  }
  if (today <= age + 1 || current.archiveDirectory.empty() ||
      !Tessam::directoryExists(current.archiveDirectory)) {
    return *this;
  }
  const std::uint32_t limit = today - 1 - age;
  try {
    // The record files and their numbered archives ("<name>.1", ...).
    Tessam::DirectoryCursor cursor(current.archiveDirectory,
                                   current.prefix + kDateWildcard + kExtension + "*",
                                   Tessam::DirectoryCursor::Kind::Files);
    for (bool more = cursor.first(); more; more = cursor.next()) {
      const std::optional<std::uint32_t> day = dayOfRecordFile(cursor.name(), current.prefix);
      if (!day || *day >= limit) continue;
      try {
        Tessam::deleteFile(cursor.fullName());
        logSysError(kProgressLevel, "Purging complete %s", cursor.name().c_str());
      } catch (const std::exception& error) {
        logError(kFailureLevel, error.what());
      }
    }
  } catch (const std::exception& error) {
    logError(kFailureLevel, error.what());
  }
  return *this;
}

LogGenerator::Settings LogGenerator::settings() const {
  std::lock_guard guard(parameterLock());
  return Settings{filePrefix_, logDirectory_, archiveDirectory_};
}

void LogGenerator::startFileLocked(const Settings& settings) {
  const Tessam::TimeStamp now;
  if (!currentFileName_.empty()) {
    closeFileLocked();
    // Also a file whose stream broke: its records so far belong to the archive.
    if (Tessam::fileExists(currentPath_)) {
      archiveLocked(currentPath_, currentFileName_, settings.archiveDirectory);
    }
  }
  currentFileName_ = settings.prefix + now.format(kFileDate) + kExtension;
  currentPath_ = Tessam::joinPath(settings.logDirectory, currentFileName_);
  // Whatever happens, the day is taken: the next try is the next day change (or start).
  currentDay_ = now.day();
  try {
    if (settings.logDirectory.empty()) throw std::invalid_argument("no log directory");
    // Gone since it was set, or not creatable then: tried again with every file.
    if (!Tessam::directoryExists(settings.logDirectory)) {
      Tessam::createDirectory(settings.logDirectory, true);
    }
    // At its end: a file of today that could not be archived keeps its records.
    file_.open(currentPath_, "ab");
  } catch (const std::exception&) {
    logSysError(kFailureLevel, "Error creating log file %s", currentPath_.c_str());
  }
}

void LogGenerator::closeFileLocked() {
  try {
    file_.close();
  } catch (const std::exception& error) {
    logError(kFailureLevel, Tessam::format("cannot close the record file %s: %s",
                                           currentPath_.c_str(), cause(error).c_str()));
  }
}

bool LogGenerator::archiveLocked(const std::string& path, const std::string& name,
                                 const std::string& archiveDirectory) {
  const std::string base = Tessam::joinPath(archiveDirectory, name);
  try {
    if (archiveDirectory.empty()) throw std::invalid_argument("no archive directory");
    if (!Tessam::directoryExists(archiveDirectory)) {
      Tessam::createDirectory(archiveDirectory, true);
    }
    if (!renameToFreeName(path, base)) moveAcrossFileSystems(path, base);
    return true;
  } catch (const std::exception& error) {
    logError(kFailureLevel, Tessam::format("cannot archive %s to %s: %s", path.c_str(),
                                           base.c_str(), cause(error).c_str()));
    return false;
  }
}

}  // namespace Application
