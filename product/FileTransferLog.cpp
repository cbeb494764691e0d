/*
 * Turns one file event into one line of text and hands it to the base class's logMessage(). The
 * column heading and the order in which logFileEvent() appends its fields describe the same
 * layout, so the two have to change together.
 */
#include "product/FileTransferLog.h"

#include <string>

namespace Zedazuvo {

namespace {

// Begins with Time although logFileEvent() adds none: the time prefix is not part of the record
// built there.
constexpr const char* kColumns =
    "Time \"Task name\" Action \"Source file\" \"Target file\" \"File time\" \"File size\" "
    "\"Error code\" \"Error text\" ";
constexpr const char* kFileTime = "%Y.%m.%d %H:%M:%S";

}  // namespace

FileTransferLog::FileTransferLog(const Application::KeyLocation& location,
                                 Application::DCObject* owner, const std::string& name)
    : FormatedLogFile(location, owner, name) {}

bool FileTransferLog::canRemovePermanently() const { return false; }

std::string FileTransferLog::getDisplayTableNames() const { return {}; }

std::string FileTransferLog::getDisplayTableColumns(const std::string&) const { return kColumns; }

std::string FileTransferLog::getDisplayTableData(const std::string&, std::uint32_t,
                                                 std::uint32_t) const {
  return {};
}

FileTransferLog& FileTransferLog::logFileEvent(const std::string& taskName,
                                               const std::string& source,
                                               const std::string& target, const char* action,
                                               Tessam::TimeStamp fileTime,
                                               std::uint64_t fileSize, std::uint32_t errorCode,
                                               const std::string& errorText) {
  // Built as a string: paths and error texts have no length limit.
  std::string record = taskName;
  record += ' ';
  // Appending a null pointer to a std::string is undefined, so a null action becomes empty text,
  // which leaves two blanks before the source.
  record += action != nullptr ? action : "";
  record += " \"" + source + "\" \"" + target + "\" ";
  record += fileTime.format(kFileTime);
  record += ' ' + std::to_string(fileSize) + ' ' + std::to_string(errorCode) + ' ';
  // The last field is never left blank, and an error text that is itself a dash stays distinct
  // because it is written in quotes.
  record += errorText.empty() ? std::string("-") : "\"" + errorText + "\"";
  logMessage(record);
  return *this;
}

}  // namespace Zedazuvo
