#include "logging/FormatedLogFile.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "components/DCParameter.h"
#include "components/ErrorLog.h"
#include "logging/DayChange.h"
#include "platform/Files.h"
#include "platform/TimeStamp.h"

namespace Application {

namespace {

constexpr const char* kType = "FormatedLogFile";
constexpr const char* kFileName = "FILE NAME";
constexpr const char* kLineTime = "%H:%M:%S ";
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kDatedSuffix = "%Y%m%d";
constexpr const char* kRenameFailure =
    "Error occured while renaming log file %s after midnight - the next message will be "
    "written to the old log file";

std::string unavailableText(const std::string& name) {
  return "LogFile::parameterModified(): File " + name + " is unavailable for error logging";
}

}  // namespace

FormatedLogFile::FormatedLogFile(const KeyLocation& location, DCObject* owner,
                                 const std::string& name)
    : DCConfigurableComponent(location, owner, name, kVisible, kAdministratorLevel) {}

FormatedLogFile::~FormatedLogFile() {
  std::lock_guard guard(lock_);
  try {
    file_.close();
  } catch (const std::exception&) {
    // Every line was flushed when it was written; a destructor must not throw.
  }
}

FormatedLogFile& FormatedLogFile::initialize() {
  addParameter(std::make_unique<DCParameter>(kFileName, FileName, &fileName_,
                                             mutableKeyLocation(), "The name of a log file",
                                             nullptr, DCParameter::kInstallerChangeable));
  DCConfigurableComponent::initialize();
  return *this;
}

std::string FormatedLogFile::type() const { return kType; }

bool FormatedLogFile::isType(const std::string& name) const {
  return name == kType || DCConfigurableComponent::isType(name);
}

std::string FormatedLogFile::verifyParameter(const DCParameter& parameter,
                                             const std::string& value) {
  std::string reason = DCConfigurableComponent::verifyParameter(parameter, value);
  if (!reason.empty() || parameter.name() != kFileName) {
    return reason;
  }
  {
    // The first value is not tried here: initialize() fails with parameterModified()'s
    // own exception when it cannot be opened.
    std::lock_guard guard(lock_);
    if (!started_) return reason;
  }
  // Tried before the value is stored or applied, so that a name that cannot be used
  // never reaches the store (where it would fail the next start) while the old file
  // goes on.
  try {
    Tessam::File trial(value, "ab");
    trial.close();
  } catch (const std::exception&) {
    return unavailableText(value);
  }
  return reason;
}

FormatedLogFile& FormatedLogFile::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kFileName) {
    std::string name;
    {
      std::lock_guard target(parameterLock());
      name = fileName_;
    }
    std::lock_guard guard(lock_);
    // The new file is opened before the old one is let go: when it cannot be used, the
    // log keeps writing where it did.
    Tessam::File opened;
    try {
      opened.open(name, "ab");
    } catch (const std::exception&) {
      throw std::runtime_error(unavailableText(name));
    }
    Tessam::File previous = std::move(file_);
    std::string previousName = std::exchange(openName_, name);
    const std::uint32_t previousDay = currentDay_;
    file_ = std::move(opened);
    const Tessam::TimeStamp now;
    try {
      const Tessam::TimeStamp lastWritten = Tessam::lastWriteTime(openName_);
      if (lastWritten.day() < now.day()) {
        // The lines of that earlier day go under its date before anything of today.
        currentDay_ = lastWritten.day();
        changeFile();
      }
    } catch (...) {
      file_ = std::move(previous);
      openName_ = std::move(previousName);
      currentDay_ = previousDay;
      throw;
    }
    currentDay_ = now.day();
    started_ = true;
    try {
      previous.close();
    } catch (const std::exception& error) {
      logError(kFailureLevel, error.what());  // under lock_: this lock, then the log's
    }
  }
  DCConfigurableComponent::parameterModified(parameter);
  return *this;
}

FormatedLogFile& FormatedLogFile::logMessage(const std::string& text) {
  std::lock_guard guard(lock_);
  const Tessam::TimeStamp now;
  const std::string stamped = now.format(kLineTime) + text;
  try {
    // After a rename that succeeded only the new file can be missing: it is opened below
    // like after any failure.
    const bool renameFailed = setAsideAtNewDay(currentDay_, now.day(), [this] { changeFile(); });
    if (!file_.isOpen()) {
      file_.open(openName_, "ab");
    }
    if (renameFailed) {
      // Reported before the line is written, so a line that then fails is reported
      // after it. Under lock_: this lock, then the application log's.
      logSysError(kFailureLevel, kRenameFailure, openName_.c_str());
    }
    file_.write(stamped + kLineEnd);
    file_.flush();
  } catch (const std::exception& error) {
    // The stream may still hold part of the line; it goes with the stream, and the next
    // line opens the file anew instead of completing a broken one.
    try {
      file_.close();
    } catch (const std::exception&) {
    }
    logError(kFailureLevel, "cannot write the line \"" + stamped + "\": " + error.what());
  }
  return *this;
}

FormatedLogFile& FormatedLogFile::changeFile() {
  file_.close();
  // A file removed from outside leaves nothing to set aside, and its day is over too.
  if (Tessam::pathExists(openName_)) {
    // One atomic rename: at every moment the lines are under one name or the other. A
    // day set aside before (the clock was set back over midnight) is kept: the file goes
    // to the first free name of "<dated>", "<dated>.1", "<dated>.2", ...
    Tessam::moveToFreeName(openName_,
                           openName_ + Tessam::TimeStamp(currentDay_, 0).format(kDatedSuffix));
  }
  // Moved on at once: were the opening below to fail and the day stay behind, the next
  // line would move today's lines onto the earlier day's name.
  currentDay_ = Tessam::TimeStamp().day();
  // Appending, not truncating: whatever appeared under the name since the rename stays.
  file_.open(openName_, "ab");
  return *this;
}

}  // namespace Application
