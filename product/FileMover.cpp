#include "product/FileMover.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "components/ErrorLog.h"
#include "platform/DirectoryCursor.h"
#include "platform/Files.h"
#include "platform/FtpClient.h"
#include "platform/Strings.h"
#include "product/FileTransferLog.h"
#include "product/ProductStatistics.h"
#include "product/ZedazuvoApplication.h"
#include "purging/FtpLocation.h"

namespace Zedazuvo {

using Application::DCParameter;
using Application::FtpLocation;
using Ludrac::FtpException;

namespace {

constexpr const char* kEveryName = "*";
constexpr const char* kNoDirectory = "NULL";
// With an empty "TEMPORARY EXTENSION" a local target file is staged under a hidden name
// of its own: "." + name + this.
constexpr const char* kHiddenStagingSuffix = ".moving";

// Failures of the FTP client after which no further file of the run can succeed, or
// which the run must not pass over: they end the run. A time-out and an error answer of
// the server as designed; a connection that went away, or a cancellation (a stop
// request), as well, rather than failing every file that is left one by one.
bool endsTheRun(int code) {
  return code == FtpException::kTimeout || code == FtpException::kServerError ||
         code == FtpException::kCancelled || code == FtpException::kConnectionRefused ||
         code == FtpException::kConnectionClosed;
}

// The final name with its extension replaced by the temporary extension, or with the
// temporary extension appended when it has none; empty for an empty temporary
// extension. The operating-system layer reports extensions without their dot ("txt");
// a temporary extension written with its dot (".part") replaces the dot as well, so
// "part" and ".part" both give "a.part" for "a.txt" ("abcpart" and "abc.part" for "abc").
std::string temporaryName(const std::string& name, const std::string& extension) {
  if (extension.empty()) return {};
  const std::string own = Tessam::extension(name);
  std::string stem = name;
  if (!own.empty()) stem.resize(name.size() - own.size() - (extension.front() == '.' ? 1 : 0));
  return stem + extension;
}

// A URL with one more path element.
std::string urlJoin(const std::string& url, const std::string& tail) {
  if (tail.empty()) return url;
  if (!url.empty() && url.back() == '/' && tail.front() == '/') return url + tail.substr(1);
  if ((url.empty() || url.back() != '/') && tail.front() != '/') return url + "/" + tail;
  return url + tail;
}

std::optional<Tessam::FileStatus> statusOf(const std::string& path) {
  try {
    return Tessam::findFileStatus(path, true);  // nothing: missing, or gone meanwhile
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: the transfer then fails on its own
  }
}

// Whether the file still has the size and time it had when status was read.
bool unchanged(const std::string& path, const Tessam::FileStatus& status) {
  const std::optional<Tessam::FileStatus> now = statusOf(path);
  return now && now->size == status.size && now->lastWriteTime == status.lastWriteTime;
}

// Whether the server has a file of that name (in its current directory).
bool remoteFileExists(Ludrac::FtpClient& connection, const std::string& name) {
  try {
    connection.fileTime(name);
    return true;
  } catch (const FtpException& error) {
    if (error.code() == FtpException::kServerError) return false;
    throw;
  }
}

}  // namespace

FileMover::FileMover(const Application::KeyLocation& location, Application::DCObject* owner,
                     const std::string& name, bool autoDelete)
    : PresetTask(location, owner, name, autoDelete, 2, 0) {}

FileMover& FileMover::initialize() {
  PresetTask::initialize();
  const char* const noDefault = nullptr;
  constexpr std::uint32_t kChangeable = DCParameter::kOperatorChangeable;
  addParameter(std::make_unique<DCParameter>(
      kFileWildcardName, Application::String, &pattern_, mutableKeyLocation(),
      "wildcard of the files to be moved", noDefault, kChangeable));
  addParameter(std::make_unique<DCParameter>(
      kSourceDirectoryName, Application::Path, &sourceDirectory_, mutableKeyLocation(),
      "download files source directory", noDefault, kChangeable));
  addParameter(std::make_unique<DCParameter>(
      kTemporaryExtensionName, Application::String, &temporaryExtension_, mutableKeyLocation(),
      "Extension for temporary files to be used while file transfer is in progress", noDefault,
      kChangeable));
  addParameter(std::make_unique<DCParameter>(
      kTargetDirectoryName, Application::Path, &targetDirectory_, mutableKeyLocation(),
      "directory where downloaded files have to be moved", noDefault, kChangeable));
  addParameter(std::make_unique<DCParameter>(
      kMaxFilesToMoveName, Application::Unsigned, &maxFilesToCopy_, mutableKeyLocation(),
      "maximum number of files that can be moved during one time slice", noDefault, kChangeable));
  addParameter(std::make_unique<DCParameter>(kProcessSubdirectoriesName, Application::Boolean,
                                             &processSubdirectories_, mutableKeyLocation(),
                                             "if file mover should go deeper into subdirectories",
                                             "NO", kChangeable));
  addParameter(std::make_unique<DCParameter>(
      kDeleteSourceFilesName, Application::Boolean, &deleteSourceFiles_, mutableKeyLocation(),
      "if source file should be deleted after copying into the new location", "NO", kChangeable));
  auto overwrite = std::make_unique<Application::DCPredefinedParameter>(
      kOverwriteTargetFileName, Application::String, &overwriteText_, mutableKeyLocation(),
      "action if file with the same name exists in target directory", noDefault, kChangeable);
  for (const char* choice : {kNever, kAlways, kOnlyIfModifiedLater}) overwrite->addValue(choice);
  addParameter(std::move(overwrite));
  return *this;
}

std::string FileMover::type() const { return "FileMover"; }

bool FileMover::isType(const std::string& name) const {
  return name == "FileMover" || DCTask::isType(name);
}

bool FileMover::canRename() const { return true; }

std::string FileMover::verifyParameter(const DCParameter& parameter, const std::string& value) {
  std::string reason = PresetTask::verifyParameter(parameter, value);
  if (!reason.empty()) return reason;
  const std::string& name = parameter.name();
  // Only an absolute path is created: a relative one would name a directory below
  // wherever the service happened to be started.
  if ((name == kSourceDirectoryName || name == kTargetDirectoryName) && !value.empty() &&
      value != kNoDirectory && !FtpLocation::isFtpUrl(value) && Tessam::startsWith(value, "/")) {
    try {
      if (!Tessam::directoryExists(value)) Tessam::createDirectory(value, true);
    } catch (const std::exception&) {
      // Accepted all the same (a disk that is not mounted yet must not stop the start);
      // each run then reports the missing directory.
    }
  }
  return {};
}

FileMover& FileMover::parameterModified(DCParameter& parameter) {
  const std::string& name = parameter.name();
  if (name == kSourceDirectoryName) {
    sourceIsFtp_.store(FtpLocation::isFtpUrl(parameter.value()), std::memory_order_relaxed);
  } else if (name == kTargetDirectoryName) {
    targetIsFtp_.store(FtpLocation::isFtpUrl(parameter.value()), std::memory_order_relaxed);
  } else if (name == kOverwriteTargetFileName) {
    const std::string text = parameter.value();
    if (text == kNever) overwrite_.store(Overwrite::kNever, std::memory_order_relaxed);
    if (text == kAlways) overwrite_.store(Overwrite::kAlways, std::memory_order_relaxed);
    if (text == kOnlyIfModifiedLater) {
      overwrite_.store(Overwrite::kOnlyIfModifiedLater, std::memory_order_relaxed);
    }
  }
  PresetTask::parameterModified(parameter);
  return *this;
}

FileMover& FileMover::scheduledTimeSlice() {
  run_ = currentSettings();
  renameWorked_ = false;
  renameRefused_ = false;
  const auto isSet = [](const std::string& directory) {
    return !directory.empty() && directory != kNoDirectory;
  };
  if (!isSet(run_.source) || !isSet(run_.target)) return *this;
  const bool ftpSource = FtpLocation::isFtpUrl(run_.source);
  const bool ftpTarget = FtpLocation::isFtpUrl(run_.target);
  if (ftpSource && ftpTarget) throw std::runtime_error(kBothFtp);
  // Whatever ends the run, what was staged and not put in place goes: its sources stay.
  struct Discard {
    FileMover& mover;
    ~Discard() { mover.discardPending(); }
  } discard{*this};
  try {
    if (ftpSource) {
      copyFromFTPSource(nullptr, "", "");
    } else if (ftpTarget) {
      copyFromLocalSourceToFTP(nullptr, "", "");
    } else {
      copyFromLocalSource("");
      commitPending(nullptr);
    }
  } catch (const FtpException& error) {
    // A stop request cancels the transfer under way, which was recorded as failed: the
    // run ends as asked, not as failed.
    if (error.code() != FtpException::kCancelled || !isStopRequested()) throw;
  }
  return *this;
}

FileMover& FileMover::copyFromFTPSource(Ludrac::FtpClient* connection,
                                        const std::string& relativePath, const std::string&) {
  const std::string sourceUrl = urlJoin(run_.source, relativePath);
  const std::string targetPath = Tessam::joinPath(run_.target, relativePath);
  std::unique_ptr<Ludrac::FtpClient> opened;  // closed by its destructor, also on a failure
  if (connection == nullptr) opened = createFtpConnectionFromURL(sourceUrl);
  if (!Tessam::directoryExists(targetPath)) Tessam::createDirectory(targetPath, true);
  if (connection == nullptr) {
    if (!opened) return *this;
    connection = opened.get();
  }

  // The whole listing first: the transfers use the same connection.
  std::vector<Ludrac::FtpEntry> entries;
  Ludrac::FtpEntry entry;
  for (bool found = connection->findFirst(kEveryName, entry); found;
       found = connection->findNext(entry)) {
    entries.push_back(std::move(entry));
    entry = Ludrac::FtpEntry();
  }

  // Only the subdirectories met before the file loop ends are entered: one listing
  // yields both.
  std::vector<std::string> subdirectories;
  std::uint32_t attempted = 0;
  for (const Ludrac::FtpEntry& listed : entries) {
    if (batch_.full()) commitPending(connection);
    if (!mayGoOn() || limitReached(attempted)) break;
    if (listed.isDirectory) {
      if (run_.subdirectories) subdirectories.push_back(listed.name);
      continue;
    }
    if (!Tessam::wildcardMatch(run_.pattern, listed.name) || isTemporaryName(listed.name)) {
      continue;
    }
    const std::optional<Tessam::FileStatus> existing =
        statusOf(Tessam::joinPath(targetPath, listed.name));
    if (existing && !overwrites(listed.creationTime, existing->lastWriteTime)) continue;
    ++attempted;
    downloadFile(*connection, sourceUrl, targetPath, listed);
  }
  // The sources' deletions need this level's current directory.
  commitPending(connection);

  for (const std::string& name : subdirectories) {
    if (isStopRequested()) break;
    logSysError(Application::kProgressLevel, "processing subdirectory %s", name.c_str());
    connection->setCurrentDirectory(name);
    copyFromFTPSource(connection, relativePath + "/" + name, name);
    connection->setCurrentDirectory("..");
  }
  return *this;
}

void FileMover::downloadFile(Ludrac::FtpClient& connection, const std::string& sourceUrl,
                             const std::string& targetPath, const Ludrac::FtpEntry& entry) {
  const std::string& name = entry.name;
  const std::string source = urlJoin(sourceUrl, name);
  const std::string target = Tessam::joinPath(targetPath, name);
  try {
    const std::string staging = stagingPath(target);
    if (batch_.holds(staging)) commitPending(&connection);
    auto staged = std::make_unique<Tessam::StagedFile>(staging);
    connection.download(name, staged->path());
    // The server's time, so that "ONLY IF MODIFIED LATER" compares like with like.
    staged->setLastWriteTime(entry.creationTime);
    Pending pending{source, target, entry.creationTime, staged->size(), {}, name, nullptr};
    stage(std::move(staged), std::move(pending));
  } catch (const FtpException& error) {
    record(source, target, entry.creationTime, 0, static_cast<std::uint32_t>(error.code()),
           error.what());
    if (endsTheRun(error.code())) throw;
    logSysError(Application::kFileFailureLevel, "Error while transfering file %s from FTP. %s",
                name.c_str(), error.what());
    return;
  } catch (const std::exception& error) {
    record(source, target, entry.creationTime, 0, kOtherFailureCode, error.what());
    logSysError(Application::kFileFailureLevel, "Error while transfering file %s from FTP. %s",
                name.c_str(), error.what());
  }
}

FileMover& FileMover::copyFromLocalSource(const std::string& relativePath) {
  const std::string sourcePath = Tessam::joinPath(run_.source, relativePath);
  const std::string targetPath = Tessam::joinPath(run_.target, relativePath);
  if (!targetPath.empty() && !Tessam::directoryExists(targetPath)) {
    try {
      Tessam::createDirectory(targetPath, true);
    } catch (const std::exception&) {
      // Each file then fails on its own, logged and recorded.
    }
  }

  // The listing is read once: a file moved away does not disturb the walk, and a file
  // that failed is not tried again in the same run.
  Tessam::DirectoryCursor files(sourcePath, run_.pattern, Tessam::DirectoryCursor::Kind::Files);
  // Files of this level in place, and staged ones that will be unless their commit fails:
  // the limit counts both, and a commit settles the count when the limit comes near.
  const auto moved = std::make_shared<std::uint32_t>(0);
  std::uint32_t staged = 0;
  for (bool valid = files.first(); valid; valid = files.next()) {
    if (batch_.full() || (staged > 0 && limitReached(*moved + staged))) {
      commitPending(nullptr);
      staged = 0;
    }
    if (!mayGoOn() || limitReached(*moved + staged)) break;
    if (isTemporaryName(files.name())) continue;
    switch (moveLocalFile(files.fullName(), Tessam::joinPath(targetPath, files.name()), moved)) {
      case Transfer::kDone:
        ++*moved;
        break;
      case Transfer::kStaged:
        ++staged;
        break;
      case Transfer::kNone:
        break;
    }
  }

  if (!run_.subdirectories) return *this;
  // Real directories only: a link to a directory is never followed.
  Tessam::DirectoryCursor directories(sourcePath, kEveryName,
                                      Tessam::DirectoryCursor::Kind::Directories);
  for (bool valid = directories.first(); valid; valid = directories.next()) {
    if (isStopRequested()) break;
    // A target inside the source: what this mover writes is no source of its own.
    if (Tessam::isSameFile(directories.fullName(), run_.target)) continue;
    copyFromLocalSource(relativePath + "/" + directories.name());
  }
  return *this;
}

FileMover::Transfer FileMover::moveLocalFile(const std::string& sourceFile,
                                             const std::string& targetFile,
                                             const std::shared_ptr<std::uint32_t>& counter) {
  const std::optional<Tessam::FileStatus> source = statusOf(sourceFile);
  if (!source) return Transfer::kNone;  // gone since the listing was read
  const std::optional<Tessam::FileStatus> existing = statusOf(targetFile);
  if (existing) {
    if (!overwrites(source->lastWriteTime, existing->lastWriteTime)) return Transfer::kNone;
    // One file under two names (the same directory, or hard links): nothing to transfer,
    // and a copy "over" it followed by the deletion of the source would lose it.
    if (Tessam::isSameFile(sourceFile, targetFile)) return Transfer::kNone;
  }

  bool renamed = false;
  try {
    // A move on one file system is one rename: the file is at its source or at its
    // target at every moment. Not for a link, whose target the move must carry.
    if (run_.deleteSource && !Tessam::fileStatus(sourceFile, false).isSymbolicLink) {
      renamed = Tessam::renameWithinFileSystem(sourceFile, targetFile, existing.has_value());
    }
    if (!renamed) {
      const std::string staging = stagingPath(targetFile);
      if (batch_.holds(staging)) commitPending(nullptr);
      auto staged = std::make_unique<Tessam::StagedFile>(staging);
      staged->copyFrom(sourceFile, [this] { return isStopRequested(); });
      stage(std::move(staged), Pending{sourceFile, targetFile, source->lastWriteTime,
                                       source->size, *source, std::string(), counter});
      return Transfer::kStaged;
    }
  } catch (const std::exception& error) {
    if (!isStopRequested()) {
      logSysError(Application::kFileFailureLevel,
                  "Error while transfering file %s to local destination. %s", sourceFile.c_str(),
                  error.what());
    }
    record(sourceFile, targetFile, source->lastWriteTime, source->size, kOtherFailureCode,
           error.what());
    return Transfer::kNone;
  }
  logSysError(Application::kProgressLevel, "file %s copied to local destination",
              sourceFile.c_str());
  record(sourceFile, targetFile, source->lastWriteTime, source->size, 0, std::string());
  return Transfer::kDone;
}

void FileMover::stage(std::unique_ptr<Tessam::StagedFile> file, Pending pending) {
  batch_.add(std::move(file), pending.target);
  pending_.push_back(std::move(pending));
}

void FileMover::commitPending(Ludrac::FtpClient* connection) {
  if (batch_.empty()) return;
  std::vector<Pending> pending;
  pending.swap(pending_);
  // A move deletes the sources next: their targets' names must be on the disk first.
  const std::vector<std::string> failures = batch_.commit(run_.deleteSource);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& file = pending[i];
    const bool fromFtp = file.localSource == std::nullopt;
    if (!failures[i].empty()) {
      logSysError(Application::kFileFailureLevel,
                  fromFtp ? "Error while transfering file %s from FTP. %s"
                          : "Error while transfering file %s to local destination. %s",
                  fromFtp ? file.remoteName.c_str() : file.source.c_str(), failures[i].c_str());
      record(file.source, file.target, file.time, fromFtp ? 0 : file.size, kOtherFailureCode,
             failures[i]);
      continue;
    }
    if (file.counter) ++*file.counter;
    if (fromFtp) {
      logSysError(Application::kProgressLevel, "file %s copied from ftp",
                  file.remoteName.c_str());
    } else {
      logSysError(Application::kProgressLevel, "file %s copied to local destination",
                  file.source.c_str());
    }
    record(file.source, file.target, file.time, file.size, 0, std::string());
    if (!run_.deleteSource) continue;
    if (!fromFtp) {
      deleteLocalSource(file.source, *file.localSource);
      continue;
    }
    if (connection == nullptr) continue;
    try {
      connection->deleteFile(file.remoteName);
    } catch (const FtpException& error) {
      if (error.code() == FtpException::kCancelled && isStopRequested()) continue;  // asked for
      logSysError(Application::kFileFailureLevel,
                  "Error %d while removing file %s from FTP directory. %s", error.code(),
                  file.remoteName.c_str(), error.what());
    }
  }
}

void FileMover::discardPending() {
  pending_.clear();
  batch_.discard();
}

FileMover& FileMover::copyFromLocalSourceToFTP(Ludrac::FtpClient* connection,
                                               const std::string& relativePath,
                                               const std::string& remoteSubdirectory) {
  const std::string sourcePath = Tessam::joinPath(run_.source, relativePath);
  const std::string targetUrl = urlJoin(run_.target, relativePath);
  std::vector<std::string> names;
  Tessam::DirectoryCursor files(sourcePath, run_.pattern, Tessam::DirectoryCursor::Kind::Files);
  for (bool valid = files.first(); valid; valid = files.next()) {
    if (!isTemporaryName(files.name())) names.push_back(files.name());
  }
  // Nothing to send: the server is not bothered.
  if (names.empty() && !run_.subdirectories) return *this;

  std::unique_ptr<Ludrac::FtpClient> opened;  // closed by its destructor, also on a failure
  if (connection == nullptr) {
    opened = createFtpConnectionFromURL(targetUrl);
    if (!opened) return *this;
    connection = opened.get();
  }
  std::string levelDirectory = connection->currentDirectory();
  if (!remoteSubdirectory.empty()) {
    if (levelDirectory.size() > 1) levelDirectory += "/";
    levelDirectory += remoteSubdirectory;
    connection->setCurrentDirectory(remoteSubdirectory);
  }

  // Every entry, not only those matching the wildcard: the subdirectories that exist
  // already must be known too, or creating them again would fail and end the run.
  std::map<std::string, Tessam::TimeStamp> remoteFiles;
  std::set<std::string> remoteDirectories;
  Ludrac::FtpEntry entry;
  for (bool found = connection->findFirst(kEveryName, entry); found;
       found = connection->findNext(entry)) {
    if (entry.isDirectory) {
      remoteDirectories.insert(entry.name);
    } else {
      remoteFiles[entry.name] = entry.creationTime;
    }
  }

  std::uint32_t attempted = 0;
  for (const std::string& name : names) {
    if (!mayGoOn() || limitReached(attempted)) break;
    const std::string localFile = Tessam::joinPath(sourcePath, name);
    const std::optional<Tessam::FileStatus> status = statusOf(localFile);
    if (!status) continue;  // gone since the listing was read
    const auto remote = remoteFiles.find(name);
    const bool exists = remote != remoteFiles.end();
    if (exists && !overwrites(status->lastWriteTime, remote->second)) continue;
    ++attempted;
    uploadFile(*connection, localFile, targetUrl, *status, exists);
  }

  if (!run_.subdirectories) return *this;
  Tessam::DirectoryCursor directories(sourcePath, kEveryName,
                                      Tessam::DirectoryCursor::Kind::Directories);
  for (bool valid = directories.first(); valid; valid = directories.next()) {
    if (isStopRequested()) break;
    const std::string& name = directories.name();
    connection->setCurrentDirectory(levelDirectory);
    if (remoteDirectories.count(name) == 0) connection->createDirectory(name);
    copyFromLocalSourceToFTP(connection, relativePath + "/" + name, name);
  }
  return *this;
}

void FileMover::uploadFile(Ludrac::FtpClient& connection, const std::string& localFile,
                           const std::string& targetUrl, const Tessam::FileStatus& status,
                           bool exists) {
  const std::string name = Tessam::fileName(localFile);
  const std::string target = urlJoin(targetUrl, name);
  const std::string temporary = temporaryName(name, run_.temporaryExtension);
  const bool direct = temporary.empty() || renameRefused_;
  // A failed upload may have left a part under the temporary name; while the server
  // answers, it goes (a later run would overwrite it anyway).
  const auto removeTemporary = [&] {
    if (direct) return;
    try {
      connection.deleteFile(temporary);
    } catch (const std::exception&) {
    }
  };
  try {
    if (direct) {
      // As designed for servers without renaming: an older file goes before the upload.
      if (exists && run_.overwrite == Overwrite::kOnlyIfModifiedLater) connection.deleteFile(name);
      connection.upload(localFile, name);
    } else {
      connection.upload(localFile, temporary);
      if (!unchanged(localFile, status)) {
        throw std::runtime_error("cannot upload " + localFile +
                                 ": the file changed while it was uploaded");
      }
      renameIntoPlace(connection, localFile, temporary, name, exists);
    }
  } catch (const FtpException& error) {
    record(localFile, target, status.lastWriteTime, status.size,
           static_cast<std::uint32_t>(error.code()), error.what());
    if (endsTheRun(error.code())) throw;
    logSysError(Application::kFileFailureLevel,
                "Error %d while transfering file %s to FTP destination. %s", error.code(),
                localFile.c_str(), error.what());
    removeTemporary();
    return;
  } catch (const std::exception& error) {
    record(localFile, target, status.lastWriteTime, status.size, kOtherFailureCode, error.what());
    logSysError(Application::kFileFailureLevel,
                "Error while transfering file %s to FTP destination. %s", localFile.c_str(),
                error.what());
    removeTemporary();
    return;
  }
  logSysError(Application::kProgressLevel, "file %s copied to ftp", localFile.c_str());
  record(localFile, target, status.lastWriteTime, status.size, 0, std::string());
  if (run_.deleteSource) deleteLocalSource(localFile, status);
}

void FileMover::renameIntoPlace(Ludrac::FtpClient& connection, const std::string& localFile,
                                const std::string& temporary, const std::string& name,
                                bool exists) {
  try {
    connection.rename(temporary, name);
    renameWorked_ = true;
    return;
  } catch (const FtpException& error) {
    if (error.code() != FtpException::kServerError) throw;
    if (!exists && (renameWorked_ || !remoteFileExists(connection, temporary))) throw;
  }
  if (exists) {
    // Some servers refuse to rename over an existing file: the older one goes just
    // before the rename, which is tried once more.
    connection.deleteFile(name);
    try {
      connection.rename(temporary, name);
      renameWorked_ = true;
      return;
    } catch (const FtpException& error) {
      if (error.code() != FtpException::kServerError || renameWorked_ ||
          !remoteFileExists(connection, temporary)) {
        throw;
      }
    }
  }
  // The first rename of the run was refused while the upload stands there: this server
  // renames nothing. Its files go directly under their names for the rest of the run.
  renameRefused_ = true;
  logSysError(Application::kFileFailureLevel,
              "the ftp server refused to rename %s to %s: files are uploaded directly under "
              "their names for the rest of this run",
              temporary.c_str(), name.c_str());
  connection.deleteFile(temporary);
  connection.upload(localFile, name);
}

void FileMover::deleteLocalSource(const std::string& file, const Tessam::FileStatus& status) {
  try {
    // Written to since it was read: the target holds the older contents, so the source
    // stays for the next run.
    if (!unchanged(file, status)) {
      throw std::runtime_error("cannot delete " + file + ": the file changed after it was read");
    }
    Tessam::deleteFile(file);
  } catch (const std::exception& error) {
    logSysError(Application::kFileFailureLevel,
                "Error while removing file %s from local directory. %s", file.c_str(),
                error.what());
  }
}

FileMover& FileMover::fileMoved(const std::string& source, const std::string& target, bool moved,
                                Tessam::TimeStamp fileTime, std::uint64_t fileSize,
                                std::uint32_t errorCode, const std::string& errorText) {
  ProductStatistics::countTransfer(errorCode == 0, fileSize);
  ZedazuvoApplication* application = ZedazuvoApplication::instance();
  FileTransferLog* log = application != nullptr ? application->fileTransferLogPointer() : nullptr;
  if (log == nullptr) return *this;
  log->logFileEvent(name(), FtpLocation::withoutPassword(source),
                    FtpLocation::withoutPassword(target), moved ? "MOVE" : "COPY", fileTime,
                    fileSize, errorCode, errorText);
  return *this;
}

std::string FileMover::sourceDirectory() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return sourceDirectory_;
}

std::string FileMover::targetDirectory() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return targetDirectory_;
}

std::string FileMover::pattern() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return pattern_;
}

std::string FileMover::temporaryExtension() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return temporaryExtension_;
}

std::unique_ptr<Ludrac::FtpClient> FileMover::createFtpConnectionFromURL(const std::string& url) {
  const FtpLocation location = FtpLocation::parse(url);
  return location.connect(
      [this](std::uint32_t level, const std::string& text) { logError(level, text); },
      [this] { return isStopRequested(); });
}

FileMover::RunSettings FileMover::currentSettings() const {
  RunSettings settings;
  {
    std::lock_guard<std::mutex> guard(parameterLock());
    settings.source = sourceDirectory_;
    settings.target = targetDirectory_;
    settings.pattern = pattern_.empty() ? std::string(kEveryName) : pattern_;
    settings.temporaryExtension = temporaryExtension_;
  }
  settings.limit = maxFilesToCopy_.load(std::memory_order_relaxed);
  settings.subdirectories = processSubdirectories_.load(std::memory_order_relaxed);
  settings.deleteSource = deleteSourceFiles_.load(std::memory_order_relaxed);
  settings.overwrite = overwrite_.load(std::memory_order_relaxed);
  return settings;
}

bool FileMover::mayGoOn() const { return isOperational() && !isStopRequested(); }

bool FileMover::limitReached(std::uint32_t count) const {
  return run_.limit != 0 && count >= run_.limit;
}

bool FileMover::overwrites(const Tessam::TimeStamp& source, const Tessam::TimeStamp& target) const {
  switch (run_.overwrite) {
    case Overwrite::kAlways:
      return true;
    case Overwrite::kOnlyIfModifiedLater:
      return source > target;  // by day, then by millisecond
    case Overwrite::kNever:
      break;
  }
  return false;
}

bool FileMover::isTemporaryName(const std::string& name) const {
  const std::string& extension = run_.temporaryExtension;
  if (extension.empty()) {
    return Tessam::startsWith(name, ".") && name.ends_with(kHiddenStagingSuffix);
  }
  return name.ends_with(extension);
}

std::string FileMover::stagingPath(const std::string& targetFile) const {
  const std::string name = Tessam::fileName(targetFile);
  std::string staging = temporaryName(name, run_.temporaryExtension);
  if (staging.empty()) staging = "." + name + kHiddenStagingSuffix;
  return Tessam::joinPath(Tessam::parentPath(targetFile), staging);
}

FileMover& FileMover::record(const std::string& source, const std::string& target,
                             const Tessam::TimeStamp& time, std::uint64_t size, std::uint32_t code,
                             const std::string& text) {
  return fileMoved(source, target, run_.deleteSource, time, size, code, text);
}

}  // namespace Zedazuvo
