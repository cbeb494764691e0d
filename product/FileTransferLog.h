#ifndef PRODUCT_FILETRANSFERLOG_H
#define PRODUCT_FILETRANSFERLOG_H

// The component "FILE TRANSFER LOG": one line for every file transfer a file mover
// attempts and every file a purger deletes, successful or not, in a file that is set
// aside under a dated name each day (see FormatedLogFile). After the time prefix a line
// reads
//   TASK COPY "source" "target" 2003.01.02 10:20:30 1234 0 -
// with the error text in double quotes in place of "-" when there is one. Paths and
// texts are written as they are: double quotes inside them are not escaped.
//
// Threads: logFileEvent() may be called from any worker; the line is formatted on the
// caller's thread and written whole under the log's lock. It cannot be removed
// permanently, and it offers no display table (only the column heading of its lines).

#include <cstdint>
#include <string>

#include "logging/FormatedLogFile.h"
#include "platform/TimeStamp.h"

namespace Zedazuvo {

class FileTransferLog : public Application::FormatedLogFile {
 public:
  // owner: not owned.
  FileTransferLog(const Application::KeyLocation& location, Application::DCObject* owner,
                  const std::string& name);

  // Always false.
  bool canRemovePermanently() const override;
  // Empty: no table.
  std::string getDisplayTableNames() const override;
  // For any table name, the heading of the columns of a line.
  std::string getDisplayTableColumns(const std::string& table) const override;
  // Empty: no records.
  std::string getDisplayTableData(const std::string& table, std::uint32_t first,
                                  std::uint32_t last) const override;

  // Writes one event line. action: "COPY", "MOVE" or "DELETE"; target "-" for a
  // deletion; errorCode 0 and an empty errorText for success. Never throws (see
  // FormatedLogFile::logMessage).
  FileTransferLog& logFileEvent(const std::string& taskName, const std::string& source,
                                const std::string& target, const char* action,
                                Tessam::TimeStamp fileTime, std::uint64_t fileSize,
                                std::uint32_t errorCode, const std::string& errorText);
};

}  // namespace Zedazuvo

#endif  // PRODUCT_FILETRANSFERLOG_H
