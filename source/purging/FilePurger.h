#ifndef SOURCE_PURGING_FILEPURGER_H
#define SOURCE_PURGING_FILEPURGER_H

// A scheduled task that deletes the files matching "FILE WILDCARD" that are older than
// "PURGE AGE" days from one directory, local or on an FTP server (see FtpLocation),
// and with "PROCESS SUBDIRECTORIES" from the directories below it, at most "MAX FILES
// TO PURGE" files per run (0: no limit; the rest waits for the next run). Each deleted
// file is reported to fileDeleted() and each that could not be deleted to
// fileNotDeleted(), which a subclass may record.
//
// Parameters, after those of PresetTask, each without a default unless the manager has
// a DEFAULT purger (whose values are then the defaults), changeable at run time:
//   "PURGE DIRECTORY"         a full local path or an FTP URL; empty: the run does nothing
//   "PROCESS SUBDIRECTORIES"  YES / NO
//   "FILE WILDCARD"           * and ? (case-sensitive)
//   "MAX FILES TO PURGE"      files handled per run, failures included
//   "PURGE AGE"               days
// A local purge directory that does not exist is created (with its parents) when the
// value is accepted; a failure to create it refuses the value.
//
// The age: a file is old enough when its last-write time is strictly earlier than the
// moment the directory is read with its day number reduced by "PURGE AGE" (FTP entries:
// the time the listing gives).
//
// A run logs "Purging started." and, unless it stopped at the limit or on a stop
// request, "Purging completed. Files purged : %u" with the files deleted (level 50).
// Locally, a file that cannot be read or deleted is logged ("Error: can not purge file
// %s", level 50), counted towards the limit, and skipped. On an FTP server any failure
// ends the run: the connection is closed and the exception goes to the worker.
//
// The local walk keeps to the purge directory's file system (a directory below it on
// another one is left alone), never follows a link to a directory, and deletes a link
// to a file as a link (its own time decides, the target stays). FTP deletions are
// counted and limited like local ones.
//
// Threads: a run executes on the purger's worker and blocks it while it lasts; it
// looks at isStopRequested() between files and directories and ends early when it is
// set (an FTP transfer under way is cancelled). The text parameters are copied under
// parameterLock() at the start of a run; the others are atomics. The counts belong to
// the run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/TimeStamp.h"
#include "purging/PurgerTask.h"

namespace Ludrac {
class FtpClient;
}  // namespace Ludrac

namespace Application {

class FilePurger : public PurgerTask {
 public:
  static constexpr const char* kPurgeDirectoryName = "PURGE DIRECTORY";
  static constexpr const char* kProcessSubdirectoriesName = "PROCESS SUBDIRECTORIES";
  static constexpr const char* kFileWildcardName = "FILE WILDCARD";
  static constexpr const char* kMaxFilesToPurgeName = "MAX FILES TO PURGE";
  static constexpr const char* kPurgeAgeName = "PURGE AGE";

  // owner: not owned (the purger manager, whose DEFAULT purger gives the defaults).
  FilePurger(const KeyLocation& location, DCObject* owner, const std::string& name,
             bool autoDelete);

  // PresetTask::initialize, then the five parameters above.
  FilePurger& initialize() override;
  std::string type() const override;  // "FilePurger"
  bool isType(const std::string& name) const override;
  // PresetTask's checks first; then a local "PURGE DIRECTORY" is created when missing.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  // One run (see above).
  FilePurger& scheduledTimeSlice() override;

  // Own operations, in this order; each runs on the worker's thread within a run.
  // One local directory and, with "PROCESS SUBDIRECTORIES", those below it. topLevel is
  // true for the purge directory itself.
  virtual FilePurger& purgeDirectory(const std::string& directory, bool topLevel);
  // The old matching files of one local directory.
  virtual FilePurger& purgeFiles(const std::string& directory);
  // The remote directory the connection stands in, named by url, and with "PROCESS
  // SUBDIRECTORIES" those below it. connection null: opens one for the url (and closes
  // it at the end); when that fails, nothing happens.
  virtual FilePurger& purgeFtpDirectory(const std::string& url, Ludrac::FtpClient* connection);
  // Called after each deletion with the file's full name (an FTP file: the directory's
  // URL, "/" and its name), its time and size, error code 0 and an empty text. Nothing
  // here. An exception counts the file as failed.
  virtual FilePurger& fileDeleted(const std::string& file, Tessam::TimeStamp time,
                                  std::uint64_t size, std::uint32_t errorCode,
                                  const std::string& errorText);
  // Called for a file that was due but could not be deleted (its full name as above).
  // Nothing here; it must not throw.
  virtual FilePurger& fileNotDeleted(const std::string& file);

  // The counts of the last run: files handled (failures included) and failures. Read on
  // the worker's thread, or while the purger is not attached.
  std::uint32_t purgedCount() const { return purgedCount_; }
  std::uint32_t failedCount() const { return failedCount_; }

 protected:
  // The connection to the URL's directory, with the designed five attempts; null when
  // all failed. Throws for a bad URL. Messages go to this purger's log.
  std::unique_ptr<Ludrac::FtpClient> createFtpConnectionFromURL(const std::string& url);

 private:
  // Whether "MAX FILES TO PURGE" is set and the run has handled that many files.
  bool limitReached() const;
  // The moment a file must be older than, for a directory read now.
  Tessam::TimeStamp cutOff() const;
  // Copies of the text parameters, under parameterLock(); an empty wildcard reads "*".
  std::string purgeDirectoryValue() const;
  std::string wildcardValue() const;

  // The run's own (the worker's thread).
  std::uint32_t purgedCount_ = 0;
  std::uint32_t failedCount_ = 0;
  std::uint64_t runDevice_ = 0;  // the file system of the local purge directory
  std::string runWildcard_;      // "FILE WILDCARD" as the run began

  std::atomic<std::uint32_t> maxFilesToPurge_{0};
  std::atomic<std::uint32_t> purgeAge_{0};
  std::atomic<bool> processSubdirectories_{false};
  std::string purgeDirectory_;  // under parameterLock()
  std::string pattern_;         // under parameterLock()
};

}  // namespace Application

#endif  // SOURCE_PURGING_FILEPURGER_H
