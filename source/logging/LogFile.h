#ifndef SOURCE_LOGGING_LOGFILE_H
#define SOURCE_LOGGING_LOGFILE_H

// The application's one text log, the component "LOG FILE" below the application. Every
// component writes to it through its own logError()/logSysError(), which put the
// component's name and a colon in front; the application forwards those lines here while
// logging is enabled.
//
// A message is written when its level is at most "LOGGING LEVEL", as one line "HH:MM:SS
// text\r\n", and flushed at once. When the position in the file is beyond "SIZE LIMIT"
// the next message starts again at the beginning of the file (wrap-around; the file does
// not shrink). The first message of a new day moves the file aside to its name followed
// by the previous day's date ("%Y%m%d") and starts a fresh file. Each time a file is
// started or opened, a header and the list of the loaded modules are written.
//
// An archive is never overwritten. When the dated name is taken already (the clock was
// set back over midnight and forward again, or something else put a file there), the
// file goes to the dated name followed by ".1", or ".2", and so on: the first free one,
// up to ".999". The move fails rather than replace anything. The day of the
// messages advances only once the move has succeeded: a move that fails is tried again
// with the next message (the lines go on into the old file, after the notice "Error
// occured while renaming log file at midnight - ..."), and a new file that cannot be
// opened after a successful move is started, with its header, by the next message that
// can open it, never moved onto the archive of the day before.
//
// Threads: logError() and logSysError() may be called from any thread. One re-enterable
// lock serialises writing, the day check and the change of file; the module listing
// writes through logSysError() on the thread that already holds it. Lock order: this
// lock first, then the component's parameter lock (a leaf). Time comes from the
// platform clock (Tessam::TimeStamp), so tests can move it across midnight.
//
// Failures while writing a message are not passed on: their text goes to the standard
// error stream and the caller continues. A "FILE NAME" that cannot be opened is refused
// by verifyParameter(); at start-up that ends the application's initialisation.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "components/DCConfigurableComponent.h"
#include "platform/File.h"
#include "platform/Mutex.h"

namespace Tessam {
class TimeStamp;
}

namespace Application {

class LogFile : public DCConfigurableComponent {
 public:
  // owner: the application (not owned). Location ("MAIN", "LOG FILE", ""), visible,
  // visibility level 20. Nothing is opened yet.
  explicit LogFile(DCObject* owner);
  // Turns logging off through the logging switch (when set), then closes the file.
  ~LogFile() override;

  // What the log file turns on once it is ready to write and off when it goes: the
  // owning application's logging flag. Set by the application before initialize(); the
  // log file knows nothing else of it.
  LogFile& setLoggingSwitch(std::function<void(bool)> loggingSwitch);

  // Declares "LOGGING LEVEL", "SIZE LIMIT" and "FILE NAME" (loading them opens the file
  // and writes the header and module listing), then the configurable initialisation,
  // then enables logging for the owning application. Throws when the file cannot be
  // used.
  LogFile& initialize() override;
  std::string type() const override;  // "LogFile"
  bool isType(const std::string& name) const override;
  // Always false: the log file can never be removed permanently.
  bool canRemovePermanently() const override;
  // "FILE NAME": closes the current file and opens the new one (archiving it first when
  // it was last written on an earlier day). Throws "LogFile::parameterModified(): File
  // <name> is unavailable for error logging" when it cannot be opened.
  LogFile& parameterModified(DCParameter& parameter) override;
  // For "FILE NAME" also a trial open of the new value for appending (which creates the
  // file): "Invalid log file name or such file can not be created" when that fails.
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;

  // Writes one line when level <= "LOGGING LEVEL". Never throws. Any thread.
  LogFile& logError(std::uint32_t level, const std::string& text);
  // printf-style; the level is tested before anything is formatted, and the text is cut
  // at 4095 characters. Any thread.
  LogFile& logSysError(std::uint32_t level, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
  // One line per loaded module: path, version, last-write time, size, identifier.
  // Written at the current logging level, so always written.
  LogFile& logModules();
  std::uint32_t loggingLevel() const { return loggingLevel_.load(); }

 protected:
  // Moves the current file to its archive name (the file name followed by the day of
  // its messages as "%Y%m%d", or the first free ".1", ".2", ... after it) and starts a
  // fresh one with the header and the module listing. Called with lock_ held. Throws
  // when the move fails (currentDay_ unchanged) or when the new file cannot be opened
  // (currentDay_ already today; the next message starts the file).
  LogFile& changeFile();

 private:
  // Under lock_.
  void writeHeader(const Tessam::TimeStamp& now);
  // Under lock_. Moves the closed file to its archive name without replacing anything;
  // returns that name. Throws when no free name takes it.
  std::string archiveFile();
  // Under lock_. Opens the file anew ("wb") and writes the header and the module
  // listing. When the opening throws, freshFilePending_ stays set.
  void startFreshFile();
  // Steps of logError() after the level test: the day check, the wrap-around, the line.
  void writeMessage(const std::string& text);

  // The text target of "FILE NAME": written by the parameter under parameterLock(); read
  // only through fileName() under that lock.
  std::string fileName_;
  std::atomic<std::uint32_t> loggingLevel_{0};
  std::atomic<std::uint32_t> sizeLimit_{0};

  // Re-entered by the thread that holds it: the header and the module listing are
  // written through logSysError() while a change of file holds it. Guards file_,
  // openName_, currentDay_ and freshFilePending_. Taken before the parameter lock, never
  // after it.
  Tessam::Mutex lock_;
  Tessam::File file_;
  std::string openName_;  // the "FILE NAME" that file_ belongs to, copied when it is opened
  std::uint32_t currentDay_ = 0;  // the day of the messages in the current file
  // The day's file has been archived but no new one could be opened yet.
  bool freshFilePending_ = false;
  std::function<void(bool)> loggingSwitch_;  // see setLoggingSwitch()
};

}  // namespace Application

#endif  // SOURCE_LOGGING_LOGFILE_H
