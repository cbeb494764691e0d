/*
 * Queues scope entries and exits from all threads. A constructor that finds tracing on appends
 * Enter through record(), and its destructor appends Leave. One mutex guards the queue, which
 * records() copies and clear() empties.
 */
#include "platform/ScopeTrace.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace Tessam {

namespace {

// Relaxed access suffices: the flag publishes no data, and the records have their own lock.
std::atomic<bool> enabled{false};

// The sink: a bounded queue; the oldest record goes when it is full.
struct Sink {
  std::mutex lock;  // guards records
  std::deque<ScopeTrace::Record> records;
};

Sink& sink() {
  static Sink* instance = new Sink;  // never destroyed: scopes may end during exit
  return *instance;
}

void record(ScopeTrace::Event event, const std::string& scope) {
  const std::uint64_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  // Dropping before appending keeps the limit: 10000 held, 9999 after the pop, 10000 again.
  if (s.records.size() >= ScopeTrace::kMaxRecords) s.records.pop_front();
  s.records.push_back(ScopeTrace::Record{event, scope, thread});
}

}  // namespace

ScopeTrace::ScopeTrace(std::string_view scope) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  scope_.assign(scope);
  record(Event::Enter, scope_);
  recorded_ = true;
}

ScopeTrace::~ScopeTrace() {
  // Tests recorded_, not enabled, so an entered scope still records its exit after
  // setEnabled(false).
  if (recorded_) record(Event::Leave, scope_);
}

void ScopeTrace::setEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

bool ScopeTrace::isEnabled() { return enabled.load(std::memory_order_relaxed); }

std::vector<ScopeTrace::Record> ScopeTrace::records() {
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  return std::vector<Record>(s.records.begin(), s.records.end());
}

void ScopeTrace::clear() {
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  // Scopes still open will later add a Leave without its Enter.
  s.records.clear();
}

}  // namespace Tessam
