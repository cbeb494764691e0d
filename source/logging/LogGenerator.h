#ifndef SOURCE_LOGGING_LOGGENERATOR_H
#define SOURCE_LOGGING_LOGGENERATOR_H

// A task that writes records (lines handed to uploadRecord() by any part of a program)
// into one record file per day in "LOG DIRECTORY", named "FILE PREFIX" followed by the
// day as "%Y%m%d.LOG", each record as "dd.mm.yyyy HH:MM:SS record\r\n" on one line (a
// carriage return or line feed inside a record becomes a blank). The first time slice
// of a new day moves the finished file into "ARCHIVE DIRECTORY" under the same name,
// starts the day's file and deletes the archived files whose date (the eight digits
// after the prefix in the name) lies more than "PURGE AGE" days before yesterday
// ("PURGE AGE" 0: nothing is ever deleted). At initialisation every record file left in
// the log directory by an earlier run, one of today included, is archived first.
//
// A move into the archive never replaces a file there: when the name is taken (a second
// start on the same day archives the first run's file of today; the second run's file
// meets it at the day change), the file goes to the first free name of "<name>.1",
// "<name>.2", ... up to ".999"; purging deletes those numbered archives by the same
// date. Each try is one atomic rename that fails on an existing name. When the archive
// lies on another file system the file is copied to a hidden temporary name in the
// archive, synced and renamed to its free name there, then deleted from the log
// directory: no half file ever shows under an archive name. A move that fails is logged
// (kFailureLevel, naming both paths) and the file stays where it was; the day change
// still starts the new file, so no record is lost.
//
// A record file that cannot be created (the log directory missing and not creatable, no
// permission) is reported once, "Error creating log file <path>" at kFailureLevel;
// records are then dropped until the next day change (or start) opens a file. A record
// that cannot be written is reported once at kFailureLevel ("cannot write a record to
// <path>: <cause>"), and the file is closed until then.
//
// Threads: uploadRecord() may be called from any thread; the time slice runs on the
// task's worker; commands on any thread. One lock serialises the records, the day
// change and the archiving of files left over: each record is one write of its whole
// line, flushed, under it, so records of different threads are never interleaved.
// Failures are reported through logError() while that lock is held; the application's
// log file takes its lock after this one, never the reverse. Time comes from the
// platform clock (Tessam::TimeStamp), so tests can move it across midnight.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/File.h"
#include "threads/DCTask.h"

namespace Application {

class LogGenerator : public DCTask {
 public:
  static constexpr const char* kFilePrefixName = "FILE PREFIX";
  static constexpr const char* kLogDirectoryName = "LOG DIRECTORY";
  static constexpr const char* kArchiveDirectoryName = "ARCHIVE DIRECTORY";
  static constexpr const char* kPurgeAgeName = "PURGE AGE";
  // Numbered archives of one name beyond the name itself: ".1" to ".999".
  static constexpr unsigned kMaxArchiveSuffix = 999;

  // owner: not owned. Visible, visibility level 10; not an auto-delete task.
  LogGenerator(const KeyLocation& location, DCObject* owner, const std::string& name);
  // Detaches from the worker, then closes the open file without archiving it (the next
  // start archives it).
  ~LogGenerator() override;

  // The task's parameters, then "FILE PREFIX", "LOG DIRECTORY", "ARCHIVE DIRECTORY"
  // and "PURGE AGE" (no defaults, administrator level), then finishLeftOvers(). A
  // missing setting throws. Time slices before its end do nothing.
  LogGenerator& initialize() override;
  // On the first slice of a new day: archives the finished file, starts the day's file,
  // then purges the archive.
  LogGenerator& timeSlice() override;
  std::string type() const override;  // "LogGenerator"
  bool isType(const std::string& name) const override;
  // The task's check first. A "LOG DIRECTORY" or "ARCHIVE DIRECTORY" that is an absolute
  // local path and does not exist is created with its missing parents; the value is
  // accepted even when that fails (the start of the next file reports it).
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  // "LOCATIONS" (or "locations"): from the operator level on, logWildcard(), the log
  // directory and the archive directory separated by blanks; below it
  // "ERROR: this command can only be issued by operator". Everything else as a
  // configurable component.
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;

  // Own operations, in this order.
  // Appends one record to the day's file. Safe from any thread; never throws. Dropped
  // while no file is open.
  virtual LogGenerator& uploadRecord(const std::string& record);

  // "FILE PREFIX" followed by "????????.LOG".
  std::string logWildcard() const;
  std::string logDirectory() const;
  std::string archiveDirectory() const;
  std::string logFilePrefix() const;

 protected:
  // Archives every record file in the log directory but the current one (each logged at
  // kProgressLevel, "Archiving complete <name>"), then startFile().
  virtual LogGenerator& finishLeftOvers();

  // Archives the file of the day before (when one was started and is still there) and
  // starts today's file in the log directory, creating the directory when it is missing.
  LogGenerator& startFile();
  // Flushes and closes the record file; records are dropped until the next start.
  LogGenerator& stopFile();
  // With "PURGE AGE" n > 0, deletes the archived record files (and their numbered
  // archives) dated before the current day minus 1 minus n, each logged at
  // kProgressLevel, "Purging complete <name>".
  LogGenerator& purgeFiles();

 private:
  // The text parameters, copied under the parameter lock.
  struct Settings {
    std::string prefix;
    std::string logDirectory;
    std::string archiveDirectory;
  };
  Settings settings() const;

  // The steps of the operations above, with lock_ held.
  void startFileLocked(const Settings& settings);
  void closeFileLocked();
  // Moves the file to the archive (see the header comment); logs a failure. Answers
  // whether it moved.
  bool archiveLocked(const std::string& path, const std::string& name,
                     const std::string& archiveDirectory);

  std::atomic<bool> initialized_{false};  // finishLeftOvers() has run
  // The text targets of the parameters: written by the parameters under parameterLock(),
  // read under that lock (settings()).
  std::string filePrefix_;
  std::string logDirectory_;
  std::string archiveDirectory_;
  std::atomic<std::uint32_t> purgeAge_{0};

  // Guards file_, currentDay_, currentFileName_ and currentPath_. Held while records are
  // written, while files are archived and the day's file is started, and while failures
  // are reported through logError() to the application's log file: always this lock
  // first, then the log file's, never the reverse. The parameter lock (a leaf) is not
  // taken under it.
  std::mutex lock_;
  Tessam::File file_;            // the day's record file; closed when it cannot be used
  std::uint32_t currentDay_ = 0;  // the day of the started file; 0 before the first
  std::string currentFileName_;   // its name, empty before the first
  std::string currentPath_;       // where it was started (the log directory may change)
};

}  // namespace Application

#endif  // SOURCE_LOGGING_LOGGENERATOR_H
