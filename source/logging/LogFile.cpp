#include "logging/LogFile.h"

#include <memory>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "components/DCParameter.h"
#include "logging/DayChange.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "platform/Modules.h"
#include "platform/TimeStamp.h"

namespace Application {

namespace {

constexpr const char* kLoggingLevel = "LOGGING LEVEL";
constexpr const char* kSizeLimit = "SIZE LIMIT";
constexpr const char* kFileName = "FILE NAME";

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kRule = "----------------------------------------";  // forty
constexpr const char* kLongTime = "%Y %B %d %H:%M:%S";
constexpr const char* kLineTime = "%H:%M:%S ";
constexpr const char* kArchiveDate = "%Y%m%d";
// Archives of one date beyond the dated name: ".1" to ".999". More than that means
// something else keeps filling the directory; the move then fails like any other.
constexpr unsigned kMaxArchiveSuffix = 999;

}  // namespace

LogFile::LogFile(DCObject* owner)
    : DCConfigurableComponent(KeyLocation("MAIN", "LOG FILE", ""), owner, "LOG FILE", kVisible,
                              kAdministratorLevel) {}

LogFile::~LogFile() {
  if (loggingSwitch_) loggingSwitch_(false);
  Tessam::MutexGuard guard(lock_);
  try {
    file_.close();
  } catch (const std::exception&) {
    // Nothing left to tell: the log itself is what failed, and a destructor must not
    // throw.
  }
}

LogFile& LogFile::initialize() {
  // "FILE NAME" comes last, so that the level and the limit hold their configured values
  // when the file is first opened.
  addParameter(std::make_unique<DCParameter>(
      kLoggingLevel, Unsigned, &loggingLevel_, mutableKeyLocation(),
      "Messages with bigger error level than this will not be written to a log file", nullptr,
      DCParameter::kAdministratorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kSizeLimit, Unsigned, &sizeLimit_, mutableKeyLocation(),
      "in bytes. When log file exceeds this size log file is wrapped arround", nullptr,
      DCParameter::kAdministratorChangeable));
  addParameter(std::make_unique<DCParameter>(kFileName, LocalPath, &fileName_, mutableKeyLocation(),
                               "The name of a log file", nullptr,
                               DCParameter::kInstallerChangeable));
  DCConfigurableComponent::initialize();
  if (loggingSwitch_) loggingSwitch_(true);
  return *this;
}

LogFile& LogFile::setLoggingSwitch(std::function<void(bool)> loggingSwitch) {
  loggingSwitch_ = std::move(loggingSwitch);
  return *this;
}

std::string LogFile::type() const { return "LogFile"; }

bool LogFile::isType(const std::string& name) const {
  return name == "LogFile" || DCConfigurableComponent::isType(name);
}

bool LogFile::canRemovePermanently() const { return false; }

LogFile& LogFile::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kFileName) {
    Tessam::MutexGuard guard(lock_);
    file_.close();
    freshFilePending_ = false;  // whatever the old name was waiting for, this one is opened now
    {
      std::lock_guard targetGuard(parameterLock());
      openName_ = fileName_;
    }
    try {
      file_.open(openName_, "ab");
    } catch (const std::exception&) {
      // The directory may be missing (the trial open of the check found it, but it has
      // gone since): create it with its parents and try once more.
      try {
        Tessam::createDirectory(Tessam::parentPath(openName_), true);
        file_.open(openName_, "ab");
      } catch (const std::exception&) {
      }
    }
    if (!file_.isOpen()) {
      throw std::runtime_error("LogFile::parameterModified(): File " + openName_ +
                               " is unavailable for error logging");
    }

    const Tessam::TimeStamp now;
    const Tessam::TimeStamp lastWritten = Tessam::lastWriteTime(openName_);
    if (lastWritten.day() < now.day()) {
      // Archive the old file under the date of its last writing and start afresh.
      currentDay_ = lastWritten.day();
      changeFile();
      currentDay_ = now.day();
    } else {
      writeHeader(now);
    }

    // Reopened without truncation, so that the wrap-around can write from the
    // beginning of the file (in append mode every write would go to the end).
    const std::uint64_t position = file_.position();
    file_.close();
    file_.open(openName_, "r+b");
    file_.setPosition(position);

    currentDay_ = now.day();
    logModules();
  }
  DCConfigurableComponent::parameterModified(parameter);
  return *this;
}

std::string LogFile::verifyParameter(const DCParameter& parameter, const std::string& value) {
  std::string reason = DCConfigurableComponent::verifyParameter(parameter, value);
  if (!reason.empty() || parameter.name() != kFileName) {
    return reason;
  }
  try {
    // Creates the file when it does not exist; no directory is created.
    Tessam::File trial(value, "ab");
    trial.close();
  } catch (const std::exception&) {
    return "Invalid log file name or such file can not be created";
  }
  return std::string();
}

LogFile& LogFile::logError(std::uint32_t level, const std::string& text) {
  if (level > loggingLevel_.load()) {
    return *this;
  }
  Tessam::MutexGuard guard(lock_);
  try {
    writeMessage(text);
  } catch (const std::exception& e) {
    std::cerr << "Error while writting to the log file" << e.what() << "\n" << std::flush;
  } catch (...) {
    std::cerr << "Unknow error while writting to the log file\n" << std::flush;
  }
  return *this;
}

LogFile& LogFile::logSysError(std::uint32_t level, const char* fmt, ...) {
  if (level > loggingLevel_.load()) {
    return *this;
  }
  std::va_list args;
  va_start(args, fmt);
  const std::string text = Tessam::formatCutV(fmt, args);
  va_end(args);
  return logError(level, text);
}

LogFile& LogFile::logModules() {
  const std::uint32_t level = loggingLevel_.load();
  for (const std::string& path : Tessam::loadedModules()) {
    const Tessam::ModuleVersion version = Tessam::moduleVersion(path);
    // A module file replaced or removed since it was loaded still gets its line.
    std::string written;
    std::uint64_t size = 0;
    try {
      written = Tessam::lastWriteTime(path).format(kLongTime);
      size = Tessam::fileSize(path);
    } catch (const std::exception&) {
    }
    logSysError(level, "%-40s %s %25s %9d %#08x", path.c_str(), version.fileVersion.c_str(),
                written.c_str(), static_cast<int>(size), version.identifier);
  }
  return *this;
}

LogFile& LogFile::changeFile() {
  file_.close();
  // While no new file could be started since the last move, nothing of the day is there
  // to archive.
  if (!freshFilePending_) archiveFile();
  // The day's messages are safe under their archive name now: the day advances whatever
  // happens to the new file, so that no later message moves another file onto that date.
  currentDay_ = Tessam::TimeStamp().day();
  startFreshFile();
  return *this;
}

std::string LogFile::archiveFile() {
  // Never over an existing file: the check and the move are one step, so an archive that
  // appears meanwhile is not lost either.
  return Tessam::moveToFreeName(
      openName_, openName_ + Tessam::TimeStamp(currentDay_, 0).format(kArchiveDate),
      kMaxArchiveSuffix);
}

void LogFile::startFreshFile() {
  // Stays set when the opening throws, so that the next message starts the file with its
  // header and module listing rather than appending to it without them.
  freshFilePending_ = true;
  file_.open(openName_, "wb");
  freshFilePending_ = false;
  writeHeader(Tessam::TimeStamp());
  logModules();
}

void LogFile::writeHeader(const Tessam::TimeStamp& now) {
  std::string header = "\r\n\r\n";
  header += "Logging started at " + now.format(kLongTime) + kLineEnd;
  header += "The logging level is " + std::to_string(loggingLevel_.load()) + kLineEnd;
  header += std::string(kRule) + kLineEnd + kLineEnd;
  file_.write(header);
}

void LogFile::writeMessage(const std::string& text) {
  const Tessam::TimeStamp now;
  // After a move that succeeded only the new file can be missing: it is started below,
  // without the notice about renaming.
  const bool renameFailed = setAsideAtNewDay(currentDay_, now.day(), [this] { changeFile(); });
  if (!file_.isOpen()) {
    if (freshFilePending_) {
      startFreshFile();  // throws while the file still cannot be opened
    } else {
      file_.open(openName_, "ab");
    }
  }
  const std::string time = now.format(kLineTime);
  if (renameFailed) {
    file_.write(time +
                "Error occured while renaming log file at midnight - the next message will be "
                "written to the old log file" +
                kLineEnd);
  }
  if (file_.position() > sizeLimit_.load()) {
    file_.setPosition(0);
    std::string banner = "\r\n\r\n";
    banner += "Log file wrapped around at " + now.format(kLongTime) + kLineEnd;
    banner += std::string(kRule) + kLineEnd + kLineEnd;
    file_.write(banner);
  }
  file_.write(time + text + kLineEnd);
  file_.flush();
}

}  // namespace Application
