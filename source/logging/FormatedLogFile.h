#ifndef SOURCE_LOGGING_FORMATEDLOGFILE_H
#define SOURCE_LOGGING_FORMATEDLOGFILE_H

// A text file of records, one line each, every line preceded by the time of day
// ("HH:MM:SS text\r\n") and flushed at once. The file named by "FILE NAME" holds the lines
// of one day: the first line of a new day sets the file aside under its name followed by
// the day of its lines ("%Y%m%d", transfer.log -> transfer.log20030102) and starts an
// empty one. A file found at start that was last written on an earlier day is set aside
// under the date of its last writing first; a file of today is appended to.
//
// The set-aside is one atomic rename that never replaces a file: when the dated name is
// taken already (the clock was set back over midnight), the file goes to the dated name
// followed by ".1", or ".2", and so on, the first free one up to ".999". Either the old
// file is under its archive name or it is still in place; no line is lost. When it
// fails, the lines go on into the old file, each one reported in the application's log
// ("Error occured while renaming log file ... after midnight ..."), and the next line
// tries again.
//
// Threads: logMessage() may be called from any thread (file movers and purgers on their
// workers); one lock serialises the lines, the day check and the set-aside, so lines
// are never interleaved and a day is set aside once. Failures are reported through the
// component's logError() at kFailureLevel while that lock is held; the application's log
// file therefore takes its lock after this one. Time comes from the platform clock
// (Tessam::TimeStamp), so tests can move it across midnight.

#include <cstdint>
#include <mutex>
#include <string>

#include "components/DCConfigurableComponent.h"
#include "platform/File.h"

namespace Application {

class FormatedLogFile : public DCConfigurableComponent {
 public:
  // owner: not owned. Visible, visibility level 20. Nothing is opened until initialize().
  FormatedLogFile(const KeyLocation& location, DCObject* owner, const std::string& name);
  // Closes the file; no line may be logged any more.
  ~FormatedLogFile() override;

  // Declares "FILE NAME", whose loading opens the file (see parameterModified()), then
  // the configurable initialisation. Throws when the file cannot be opened.
  FormatedLogFile& initialize() override;
  std::string type() const override;  // "FormatedLogFile"
  bool isType(const std::string& name) const override;
  // "FILE NAME": opens the named file for appending, sets it aside when it was last
  // written on an earlier day, and only then lets the old file go. When the new file
  // cannot be opened (or its set-aside fails) the old one stays open and in use, and this
  // throws std::runtime_error "LogFile::parameterModified(): File <name> is unavailable
  // for error logging" (or the set-aside's failure).
  FormatedLogFile& parameterModified(DCParameter& parameter) override;
  // For a change of "FILE NAME" while a file is in use, also a trial opening of the new
  // value for appending (it creates the file, no directory): a name that cannot be opened
  // is refused with the text above before anything is stored or applied.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;

  // Appends one line stamped with the time. Safe from any thread. Never throws: a line
  // that cannot be written (disk full, file gone and not creatable) is reported in the
  // application's log at kFailureLevel with its text, and the file is opened anew for the
  // next line. If the day's file cannot be set aside after midnight, the line goes to
  // the old file and the change is retried with the next line.
  FormatedLogFile& logMessage(const std::string& text);

 protected:
  // Sets the open file aside under its dated name (the file name followed by currentDay_
  // as "%Y%m%d", or the first free ".1", ".2", ... after it) and opens an empty one under the file
  // name. Called with lock_ held. Once the rename has succeeded currentDay_ is today,
  // even when the new file then cannot be opened (it throws; the next line opens it).
  // A failed rename throws with currentDay_ unchanged and the file closed.
  FormatedLogFile& changeFile();

 private:
  // The text target of "FILE NAME": written by the parameter under parameterLock(), read
  // under that lock.
  std::string fileName_;

  // Guards file_, openName_, currentDay_ and started_. Held while a failure is reported
  // through logError() to the application's log file: always this lock first, then the
  // log file's lock, never the reverse. The parameter lock (a leaf) is not taken under
  // it.
  std::mutex lock_;
  Tessam::File file_;
  std::string openName_;  // the "FILE NAME" that file_ belongs to, copied when opened
  std::uint32_t currentDay_ = 0;  // the day whose lines the file holds
  bool started_ = false;  // a file has been opened once: "FILE NAME" is being changed
};

}  // namespace Application

#endif  // SOURCE_LOGGING_FORMATEDLOGFILE_H
