/*
 * Shares one log pointer, null until install; release and acquire make writes before install
 * visible to readers.
 */
#include "components/ErrorLog.h"

#include <atomic>

namespace Application {

namespace {
std::atomic<ErrorLog*> installedLog{nullptr};
}  // namespace

ErrorLog* ErrorLog::current() { return installedLog.load(std::memory_order_acquire); }

void ErrorLog::install(ErrorLog* log) { installedLog.store(log, std::memory_order_release); }

}  // namespace Application
