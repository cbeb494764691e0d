#include "purging/FilePurger.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/FtpClient.h"
#include "platform/Strings.h"
#include "purging/FtpLocation.h"

namespace Application {

namespace {

// An empty wildcard means every file, as the local directory cursor reads it.
constexpr const char* kEveryName = "*";

// The full name of an entry of the remote directory named by url.
std::string remoteName(const std::string& url, const std::string& name) {
  if (!url.empty() && url.back() == '/') return url + name;
  return url + "/" + name;
}

}  // namespace

FilePurger::FilePurger(const KeyLocation& location, DCObject* owner, const std::string& name,
                       bool autoDelete)
    : PurgerTask(location, owner, name, autoDelete) {}

FilePurger& FilePurger::initialize() {
  PresetTask::initialize();
  addParameter(std::make_unique<DCParameter>(
      kPurgeDirectoryName, Path, &purgeDirectory_, mutableKeyLocation(),
      "directory name where purging should be performed",
      defaultParameterValue(kPurgeDirectoryName), DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kProcessSubdirectoriesName, Boolean, &processSubdirectories_, mutableKeyLocation(),
      "Whether purger should process subdirectories",
      defaultParameterValue(kProcessSubdirectoriesName), DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kFileWildcardName, String, &pattern_, mutableKeyLocation(), "pattern of files to purge",
      defaultParameterValue(kFileWildcardName), DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kMaxFilesToPurgeName, Unsigned, &maxFilesToPurge_, mutableKeyLocation(),
      "maximum number of files that can be purged in one time slice. 0 means unlimited",
      defaultParameterValue(kMaxFilesToPurgeName), DCParameter::kOperatorChangeable));
  addParameter(std::make_unique<DCParameter>(
      kPurgeAgeName, Unsigned, &purgeAge_, mutableKeyLocation(),
      "files purge age in days based on file modification date.",
      defaultParameterValue(kPurgeAgeName), DCParameter::kOperatorChangeable));
  return *this;
}

std::string FilePurger::type() const { return "FilePurger"; }

bool FilePurger::isType(const std::string& name) const {
  return name == "FilePurger" || PurgerTask::isType(name);
}

std::string FilePurger::verifyParameter(const DCParameter& parameter, const std::string& value) {
  std::string reason = PresetTask::verifyParameter(parameter, value);
  if (!reason.empty()) return reason;
  // Only an absolute path is created: the drive and share forms of stored configurations
  // still load, but would name a directory relative to wherever the service was started.
  if (parameter.name() == kPurgeDirectoryName && !value.empty() &&
      !FtpLocation::isFtpUrl(value) && Tessam::startsWith(value, "/")) {
    try {
      if (!Tessam::directoryExists(value)) Tessam::createDirectory(value, true);
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  return {};
}

FilePurger& FilePurger::scheduledTimeSlice() {
  purgedCount_ = 0;
  failedCount_ = 0;
  const std::string directory = purgeDirectoryValue();
  if (directory.empty()) return *this;
  runWildcard_ = wildcardValue();

  logSysError(kProgressLevel, "Purging started.");
  if (FtpLocation::isFtpUrl(directory)) {
    try {
      purgeFtpDirectory(directory, nullptr);
    } catch (const Ludrac::FtpException& error) {
      // A stop request cancels the transfer under way: the run ends as asked, not as failed.
      if (error.code() != Ludrac::FtpException::kCancelled || !isStopRequested()) throw;
    }
  } else {
    purgeDirectory(directory, true);
  }
  // Cut short by a stop request or by the limit: the rest waits for the next run, and
  // no completion is claimed.
  if (isStopRequested() || limitReached()) return *this;
  logSysError(kProgressLevel, "Purging completed. Files purged : %u", purgedCount_ - failedCount_);
  return *this;
}

FilePurger& FilePurger::purgeDirectory(const std::string& directory, bool topLevel) {
  // Every directory of the walk must lie on the purge directory's own file system; the
  // purge directory itself may be reached through a link.
  if (topLevel) runDevice_ = Tessam::fileStatus(directory, true).device;
  purgeFiles(directory);
  if (!processSubdirectories_.load(std::memory_order_relaxed)) return *this;
  // Real directories only: a link to a directory is never followed.
  Tessam::DirectoryCursor cursor(directory, kEveryName, Tessam::DirectoryCursor::Kind::Directories);
  for (bool valid = cursor.first(); valid; valid = cursor.next()) {
    if (isStopRequested() || limitReached()) break;
    const std::string subdirectory = cursor.fullName();
    std::optional<Tessam::FileStatus> status;
    try {
      status = Tessam::fileStatus(subdirectory, false);
    } catch (const std::exception&) {
      continue;  // gone since the listing was read: nothing left to purge there
    }
    // A disk mounted below the purge directory is not this purger's to clear.
    if (!status->isDirectory || status->device != runDevice_) continue;
    purgeDirectory(subdirectory, false);
  }
  return *this;
}

FilePurger& FilePurger::purgeFiles(const std::string& directory) {
  const Tessam::TimeStamp cutoff = cutOff();
  Tessam::DirectoryCursor cursor(directory, runWildcard_, Tessam::DirectoryCursor::Kind::Files);
  for (bool valid = cursor.first(); valid; valid = cursor.next()) {
    if (isStopRequested()) break;
    const std::string file = cursor.fullName();
    // The entry itself: a link is judged by its own time, and deleted as a link.
    std::optional<Tessam::FileStatus> status;
    try {
      status = Tessam::fileStatus(file, false);
    } catch (const std::exception&) {
      // Unreadable: handled and failed below, like a file that cannot be deleted.
    }
    if (status && !(status->lastWriteTime < cutoff)) continue;
    if (limitReached()) break;
    ++purgedCount_;  // whether the deletion succeeds or not
    try {
      if (!status) throw std::runtime_error("unreadable");
      Tessam::deleteFile(file);
      fileDeleted(file, status->lastWriteTime, status->size, 0, std::string());
    } catch (const std::exception&) {
      logSysError(kProgressLevel, "Error: can not purge file %s", file.c_str());
      ++failedCount_;
      fileNotDeleted(file);
    }
  }
  return *this;
}

FilePurger& FilePurger::purgeFtpDirectory(const std::string& url, Ludrac::FtpClient* connection) {
  std::unique_ptr<Ludrac::FtpClient> opened;  // closed by its destructor, also on a failure
  if (connection == nullptr) {
    opened = createFtpConnectionFromURL(url);
    if (!opened) return *this;
    connection = opened.get();
  }
  const Tessam::TimeStamp cutoff = cutOff();

  // The whole listing first: deleting touches the directory being listed.
  std::vector<Ludrac::FtpEntry> entries;
  Ludrac::FtpEntry entry;
  for (bool found = connection->findFirst(kEveryName, entry);
       found && isOperational() && !isStopRequested(); found = connection->findNext(entry)) {
    entries.push_back(std::move(entry));
    entry = Ludrac::FtpEntry();
  }

  std::vector<std::string> subdirectories;  // in listing order
  const bool withSubdirectories = processSubdirectories_.load(std::memory_order_relaxed);
  for (const Ludrac::FtpEntry& listed : entries) {
    if (!isOperational() || isStopRequested()) return *this;
    if (listed.isDirectory) {
      if (withSubdirectories) subdirectories.push_back(listed.name);
      continue;
    }
    if (!Tessam::wildcardMatch(runWildcard_, listed.name) || !(listed.creationTime < cutoff)) {
      continue;
    }
    if (limitReached()) return *this;
    ++purgedCount_;
    try {
      connection->deleteFile(listed.name);
      fileDeleted(remoteName(url, listed.name), listed.creationTime, listed.size, 0,
                  std::string());
    } catch (...) {
      ++failedCount_;  // and the run ends, as every failure on a server does
      fileNotDeleted(remoteName(url, listed.name));
      throw;
    }
  }

  for (const std::string& name : subdirectories) {
    if (!isOperational() || isStopRequested() || limitReached()) break;
    logSysError(kProgressLevel, "processing subdirectory %s", name.c_str());
    connection->setCurrentDirectory(name);
    purgeFtpDirectory(remoteName(url, name), connection);
    connection->setCurrentDirectory("..");
  }
  return *this;
}

FilePurger& FilePurger::fileDeleted(const std::string&, Tessam::TimeStamp, std::uint64_t,
                                    std::uint32_t, const std::string&) {
  return *this;
}

std::unique_ptr<Ludrac::FtpClient> FilePurger::createFtpConnectionFromURL(const std::string& url) {
  const FtpLocation location = FtpLocation::parse(url);
  return location.connect(
      [this](std::uint32_t level, const std::string& text) { logError(level, text); },
      [this] { return isStopRequested(); });
}

bool FilePurger::limitReached() const {
  const std::uint32_t limit = maxFilesToPurge_.load(std::memory_order_relaxed);
  return limit != 0 && purgedCount_ >= limit;
}

Tessam::TimeStamp FilePurger::cutOff() const {
  const Tessam::TimeStamp now;
  const std::uint32_t age = purgeAge_.load(std::memory_order_relaxed);
  if (age > now.day()) return Tessam::TimeStamp(0, 0);  // nothing is that old
  return Tessam::TimeStamp(now.day() - age, now.milliseconds());
}

std::string FilePurger::purgeDirectoryValue() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return purgeDirectory_;
}

std::string FilePurger::wildcardValue() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return pattern_.empty() ? std::string(kEveryName) : pattern_;
}

FilePurger& FilePurger::fileNotDeleted(const std::string&) { return *this; }

}  // namespace Application
