#ifndef PRODUCT_LOGGINGFILEPURGER_H
#define PRODUCT_LOGGINGFILEPURGER_H

// The product's file purger: the framework's FilePurger that also records every file it
// deletes in the application's file-transfer log, next to the file movers' transfers
// (and counts deletions and failed deletions in the statistics, see ProductStatistics):
//   <purger name> DELETE "<file>" "-" <file time> <size> 0 -
// An FTP file is recorded by its URL with the password left out. Without a transfer log
// (no product application, or before start-up made it) nothing is recorded.
//
// Threads: fileDeleted() runs on the purger's worker within a run; the log takes care
// of writers on other workers.

#include <cstdint>
#include <string>

#include "platform/TimeStamp.h"
#include "purging/FilePurger.h"

namespace Zedazuvo {

class LoggingFilePurger : public Application::FilePurger {
 public:
  // owner: not owned (the purger manager).
  LoggingFilePurger(const Application::KeyLocation& location, Application::DCObject* owner,
                    const std::string& name, bool autoDelete);

  // One "DELETE" event in the file-transfer log, target "-".
  LoggingFilePurger& fileDeleted(const std::string& file, Tessam::TimeStamp time,
                                 std::uint64_t size, std::uint32_t errorCode,
                                 const std::string& errorText) override;
  // Counted as a failed deletion in the statistics.
  LoggingFilePurger& fileNotDeleted(const std::string& file) override;
};

}  // namespace Zedazuvo

#endif  // PRODUCT_LOGGINGFILEPURGER_H
