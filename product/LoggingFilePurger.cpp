/*
 * Reacts to the outcome of a deletion: both callbacks raise a counter in ProductStatistics, and
 * fileDeleted() also writes to the transfer log. The log is looked up through the application at
 * every call, so no pointer to it is kept here.
 */
#include "product/LoggingFilePurger.h"

#include "product/FileTransferLog.h"
#include "product/ProductStatistics.h"
#include "product/ZedazuvoApplication.h"
#include "purging/FtpLocation.h"

namespace Zedazuvo {

LoggingFilePurger::LoggingFilePurger(const Application::KeyLocation& location,
                                     Application::DCObject* owner, const std::string& name,
                                     bool autoDelete)
    : FilePurger(location, owner, name, autoDelete) {}

LoggingFilePurger& LoggingFilePurger::fileDeleted(const std::string& file, Tessam::TimeStamp time,
                                                  std::uint64_t size, std::uint32_t errorCode,
                                                  const std::string& errorText) {
  // Counted before the log is looked up, so a deletion counts even when there is no log to record
  // it.
  ProductStatistics::count(ProductStatistics::kFilesPurged);
  ZedazuvoApplication* application = ZedazuvoApplication::instance();
  FileTransferLog* log = application != nullptr ? application->fileTransferLogPointer() : nullptr;
  if (log == nullptr) return *this;
  log->logFileEvent(name(), Application::FtpLocation::withoutPassword(file), "-", "DELETE", time,
                    size, errorCode, errorText);
  return *this;
}

// Nothing is written to the transfer log here; the counter is the only trace this method leaves.
LoggingFilePurger& LoggingFilePurger::fileNotDeleted(const std::string&) {
  ProductStatistics::count(ProductStatistics::kFailedDeletions);
  return *this;
}

}  // namespace Zedazuvo
