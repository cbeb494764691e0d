#ifndef SOURCE_COMPONENTS_ERRORLOG_H
#define SOURCE_COMPONENTS_ERRORLOG_H

// Where components' error logging goes. The application root installs itself here when
// it is constructed and forwards to its log file while logging is enabled; until one is
// installed (and in tests that install none) logging does nothing. Tests may install
// their own to capture what components log.

#include <cstdint>
#include <string>

namespace Application {

// The levels messages are logged at; lower is more important. The log file writes a
// message when its level is at most "LOGGING LEVEL".
enum ErrorLevel : std::uint32_t {
  kExceptionLevel = 10,    // an exception caught by a worker
  kFailureLevel = 20,      // an operation failed
  kNoticeLevel = 30,       // an outcome, or a retry to come
  kFileFailureLevel = 40,  // one file failed
  kProgressLevel = 50,     // progress
  kTelnetLevel = 60,       // each telnet line and its reply
};

class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  virtual bool isLoggingEnabled() const = 0;
  // code: the error level (lower is more important); text: "COMPONENT NAME:message".
  virtual void logError(std::uint32_t code, const std::string& text) = 0;

  // The installed log, or null. The pointer is not owned; whoever installs it keeps it
  // alive and uninstalls it (null) before destroying it. Installing is expected before
  // worker threads start; reading is safe from any thread.
  static ErrorLog* current();
  static void install(ErrorLog* log);
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_ERRORLOG_H
