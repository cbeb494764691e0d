#ifndef PLATFORM_SCOPETRACE_H
#define PLATFORM_SCOPETRACE_H

// Records entering and leaving a named scope into the process-wide trace sink:
//
//   void DCWorkerThread::run() {
//     Tessam::ScopeTrace trace("DCWorkerThread::run");
//     ...
//   }
//
// The sink is off by default, and then a ScopeTrace costs one atomic load (the name is
// not even copied). Turned on
// (tests do), it keeps the most recent kMaxRecords records in order, from every thread.
// A scope entered while tracing was off records no exit either, so entries and exits
// pair up. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tessam {

class ScopeTrace {
 public:
  enum class Event { Enter, Leave };
  struct Record {
    Event event;
    std::string scope;
    std::uint64_t thread;  // identifies the thread (equal within one thread)
  };
  static constexpr std::size_t kMaxRecords = 10000;

  explicit ScopeTrace(std::string_view scope);
  ~ScopeTrace();
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

  // The sink. Turning it off keeps what it holds; clear() empties it.
  static void setEnabled(bool enabled);
  static bool isEnabled();
  static std::vector<Record> records();
  static void clear();

 private:
  std::string scope_;
  bool recorded_ = false;
};

}  // namespace Tessam

#endif  // PLATFORM_SCOPETRACE_H
