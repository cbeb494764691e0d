#ifndef PRODUCT_FILEMOVER_H
#define PRODUCT_FILEMOVER_H

// A scheduled task that copies or moves the files matching "FILE WILDCARD" from a source
// directory to a target directory, each a local directory or a directory on an FTP server
// named by a URL (see FtpLocation), each time its schedule ("ACTION TIME", "ACTION
// FREQUENCY", "ACTION DAY OF WEEK" of PresetTask) comes due. The file-transfer manager
// creates one per section of the profile "FILE MOVERS".
//
// Parameters, after those of PresetTask, in this order, changeable at run time:
//   "FILE WILDCARD"           * and ? (case-sensitive); empty: every file
//   "SOURCE DIRECTORY"        a full local path or an FTP URL
//   "TEMPORARY EXTENSION"     what a file is written under until it is complete
//   "TARGET DIRECTORY"        a full local path or an FTP URL
//   "MAX FILES TO MOVE"       files per directory level and run; 0: no limit
//   "PROCESS SUBDIRECTORIES"  YES / NO (default NO)
//   "DELETE SOURCE FILES"     YES: move, NO: copy (default NO)
//   "OVERWRITE TARGET FILE"   NEVER, ALWAYS or ONLY IF MODIFIED LATER (the source's time
//                             strictly later than the target's, by day then millisecond)
// A local directory named by an absolute path is created with its parents when the value
// is accepted; when that fails the value is accepted all the same and the runs report it.
// An empty directory (or "NULL") makes the runs do nothing.
//
// A run takes one of three ways: FTP source to local target, local source to FTP target,
// or local to local; source and target both on FTP servers end the run with kBothFtp.
// Every level of the tree has its own count towards the limit. A file goes to its target
// under a temporary name (the final name with its extension replaced by "TEMPORARY
// EXTENSION", given with or without its dot; appended to a name without extension) and
// is renamed to its final name once complete (locally also synced to the disk first), so
// the final name never shows a part. A local move on one file system is a single rename.
// A source file is deleted only after its transfer succeeded and was recorded, and not
// when it changed meanwhile. Files whose names end in the temporary extension are taken
// for unfinished transfers and never transferred. Each attempt is recorded through
// fileMoved(), successful or not.
//
// FTP failures: a time-out (12002), an error answer of the server (12003), a connection
// refused or closed (12029, 12030) end the run (after recording the file), and go to the
// worker; so does a bad URL or a failed listing or change of directory. Other failures
// of one file are logged at level 40, recorded, and the run goes on with the next file.
//
// Threads: a run executes on the mover's worker and blocks it while it lasts. It looks at
// isOperational() and isStopRequested() before each file; a stop request also abandons
// the transfer under way (recorded as failed, the source kept, the temporary file
// removed) and ends the run without an error.
//
// Local target files are put in place in batches (up to kStagedFiles files or
// kStagedBytes bytes, and at the end of each FTP directory): one sync of the file system
// then covers many files. Each file is recorded, and its source deleted, once it is in
// place; a run that ends otherwise removes the staged files and keeps their sources.
//
// The text parameters are copied under parameterLock() at the start of a run, the others
// are atomics; a change takes effect at the next run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/TimeStamp.h"
#include "threads/PresetTask.h"

namespace Ludrac {
class FtpClient;
struct FtpEntry;
}  // namespace Ludrac

namespace Zedazuvo {

class FileMover : public Application::PresetTask {
 public:
  static constexpr const char* kFileWildcardName = "FILE WILDCARD";
  static constexpr const char* kSourceDirectoryName = "SOURCE DIRECTORY";
  static constexpr const char* kTemporaryExtensionName = "TEMPORARY EXTENSION";
  static constexpr const char* kTargetDirectoryName = "TARGET DIRECTORY";
  static constexpr const char* kMaxFilesToMoveName = "MAX FILES TO MOVE";
  static constexpr const char* kProcessSubdirectoriesName = "PROCESS SUBDIRECTORIES";
  static constexpr const char* kDeleteSourceFilesName = "DELETE SOURCE FILES";
  static constexpr const char* kOverwriteTargetFileName = "OVERWRITE TARGET FILE";
  static constexpr const char* kNever = "NEVER";
  static constexpr const char* kAlways = "ALWAYS";
  static constexpr const char* kOnlyIfModifiedLater = "ONLY IF MODIFIED LATER";
  static constexpr const char* kBothFtp = "Source and target are both FTP directories";
  // The error code recorded for a failure that is not the FTP client's.
  static constexpr std::uint32_t kOtherFailureCode = 65535;

  enum class Overwrite { kNever, kAlways, kOnlyIfModifiedLater };

  // A batch of local target files put in place together (see above).
  static constexpr std::size_t kStagedFiles = 512;
  static constexpr std::uint64_t kStagedBytes = std::uint64_t{256} << 20;

  // owner: not owned (the file-transfer manager). Visible; every "ACTION FREQUENCY"
  // including "ALWAYS" is offered.
  FileMover(const Application::KeyLocation& location, Application::DCObject* owner,
            const std::string& name, bool autoDelete);

  // PresetTask::initialize, then the eight parameters above.
  FileMover& initialize() override;
  std::string type() const override;  // "FileMover"
  bool isType(const std::string& name) const override;
  bool canRename() const override;  // true
  // PresetTask's checks; then a local source or target directory is created when missing.
  std::string verifyParameter(const Application::DCParameter& parameter,
                              const std::string& value) override;
  // Keeps the FTP flags and the overwrite mode in step with their parameters (a text
  // other than the three leaves the mode as it was).
  FileMover& parameterModified(Application::DCParameter& parameter) override;
  // One run (see above).
  FileMover& scheduledTimeSlice() override;

  // Own operations, in this order; each runs on the worker's thread within a run and
  // handles one directory level, then calls itself for the subdirectories.
  // relativePath: "" at the top, then "/sub", "/sub/deeper" below the run's source and
  // target directories. connection null: the level opens one to its URL and closes it
  // when it ends; when that fails, nothing happens (the five attempts are logged).
  virtual FileMover& copyFromFTPSource(Ludrac::FtpClient* connection,
                                       const std::string& relativePath,
                                       const std::string& subdirectory);
  virtual FileMover& copyFromLocalSource(const std::string& relativePath);
  // Connects only when the level has a file to send or subdirectories are processed.
  virtual FileMover& copyFromLocalSourceToFTP(Ludrac::FtpClient* connection,
                                              const std::string& relativePath,
                                              const std::string& remoteSubdirectory);
  // Records one transfer attempt in the application's file-transfer log: action "MOVE"
  // when moved (DELETE SOURCE FILES) else "COPY", FTP URLs without their password;
  // errorCode 0 and an empty text for success, the FTP client's code and text or
  // kOtherFailureCode and the failure's text otherwise. Without a transfer log nothing
  // is written. An exception from here ends the run, the source kept.
  virtual FileMover& fileMoved(const std::string& source, const std::string& target, bool moved,
                               Tessam::TimeStamp fileTime, std::uint64_t fileSize,
                               std::uint32_t errorCode, const std::string& errorText);

  // Copies of the current values, safe from any thread.
  std::string sourceDirectory() const;
  std::string targetDirectory() const;
  std::string pattern() const;
  std::string temporaryExtension() const;
  std::uint32_t maxFilesToCopy() const { return maxFilesToCopy_.load(std::memory_order_relaxed); }
  Overwrite overwriteMode() const { return overwrite_.load(std::memory_order_relaxed); }

 protected:
  bool isFTPSource() const { return sourceIsFtp_.load(std::memory_order_relaxed); }
  bool isFTPTarget() const { return targetIsFtp_.load(std::memory_order_relaxed); }
  // The connection to the URL's directory, with the five attempts of FtpLocation; null
  // when all failed. Throws for a bad URL. Messages go to this mover's log; a stop
  // request cancels the connection's transfers.
  std::unique_ptr<Ludrac::FtpClient> createFtpConnectionFromURL(const std::string& url);

 private:
  // The settings of one run, copied when it starts.
  struct RunSettings {
    std::string source;
    std::string target;
    std::string pattern;
    std::string temporaryExtension;
    std::uint32_t limit = 0;
    bool subdirectories = false;
    bool deleteSource = false;
    Overwrite overwrite = Overwrite::kNever;
  };
  RunSettings currentSettings() const;

  // Whether the level's file loop may take another file.
  bool mayGoOn() const;
  bool limitReached(std::uint32_t count) const;
  // Whether an existing target of that time gives way to a source of this time.
  bool overwrites(const Tessam::TimeStamp& source, const Tessam::TimeStamp& target) const;
  // A name this mover writes while a transfer is under way.
  bool isTemporaryName(const std::string& name) const;
  // Where a local target file is written until it is complete.
  std::string stagingPath(const std::string& targetFile) const;
  FileMover& record(const std::string& source, const std::string& target,
                    const Tessam::TimeStamp& time, std::uint64_t size, std::uint32_t code,
                    const std::string& text);

  // What became of one local file.
  enum class Transfer {
    kNone,    // skipped or failed (recorded)
    kDone,    // renamed into place (recorded)
    kStaged,  // copied under its temporary name: the next commitPending() settles it
  };
  // A transfer staged in batch_: recorded, counted in counter (the level's) and its
  // source deleted once it is in place.
  struct Pending {
    std::string source;
    std::string target;
    Tessam::TimeStamp time;
    std::uint64_t size = 0;
    std::optional<Tessam::FileStatus> localSource;  // set for a local source
    std::string remoteName;                         // for an FTP source, in the current directory
    std::shared_ptr<std::uint32_t> counter;
  };
  Transfer moveLocalFile(const std::string& sourceFile, const std::string& targetFile,
                         const std::shared_ptr<std::uint32_t>& counter);
  void stage(std::unique_ptr<Tessam::StagedFile> file, Pending pending);
  // Puts the staged files in place (a sync covers them all), records each, deletes the
  // sources of those in place when the run moves; an FTP source through connection,
  // which must be in the directory the files were listed in.
  void commitPending(Ludrac::FtpClient* connection);
  // Drops the staged files: their temporary files go, their sources stay.
  void discardPending();
  void downloadFile(Ludrac::FtpClient& connection, const std::string& sourceUrl,
                    const std::string& targetPath, const Ludrac::FtpEntry& entry);
  void uploadFile(Ludrac::FtpClient& connection, const std::string& localFile,
                  const std::string& targetUrl, const Tessam::FileStatus& status, bool exists);
  // Renames the uploaded temporary file to its name (see the .cpp for servers that
  // refuse); may fall back to uploading localFile under the name directly.
  void renameIntoPlace(Ludrac::FtpClient& connection, const std::string& localFile,
                       const std::string& temporary, const std::string& name, bool exists);
  // Deletes a transferred local source unless it changed since status was read.
  void deleteLocalSource(const std::string& file, const Tessam::FileStatus& status);

  // The run's own (the worker's thread).
  RunSettings run_;
  bool renameWorked_ = false;   // a rename on the FTP target succeeded in this run
  bool renameRefused_ = false;  // the FTP target renames nothing: uploads go direct
  // Local target files written in this run and not yet in place: a sync per small file
  // would cost a disk round trip each.
  Tessam::StagedBatch batch_{kStagedFiles, kStagedBytes};
  std::vector<Pending> pending_;  // in the order of batch_

  std::string pattern_;             // under parameterLock()
  std::string sourceDirectory_;     // under parameterLock()
  std::string temporaryExtension_;  // under parameterLock()
  std::string targetDirectory_;     // under parameterLock()
  std::string overwriteText_;       // under parameterLock()
  std::atomic<bool> sourceIsFtp_{false};
  std::atomic<bool> targetIsFtp_{false};
  std::atomic<std::uint32_t> maxFilesToCopy_{0};
  std::atomic<bool> processSubdirectories_{false};
  std::atomic<bool> deleteSourceFiles_{false};
  std::atomic<Overwrite> overwrite_{Overwrite::kNever};
};

}  // namespace Zedazuvo

#endif  // PRODUCT_FILEMOVER_H
