/*
 * Adds product events to the application's statistics manager, which is looked up at every call
 * through the application and its error manager. countTransfer() breaks one transfer down into
 * calls of count().
 */
#include "product/ProductStatistics.h"

#include <algorithm>
#include <limits>

#include "hosting/DCApplication.h"
#include "logging/ErrorManager.h"
#include "statistics/StatisticsManager.h"

namespace Zedazuvo {

namespace {

constexpr std::uint64_t kKibibyte = 1024;

}  // namespace

void ProductStatistics::count(Category category, std::int32_t delta) {
  Application::DCApplication* application = Application::DCApplication::instance();
  if (application == nullptr) return;
  Application::ErrorManager* errorManager = application->errorManagerPointer();
  if (errorManager == nullptr) return;
  // The cast gives null both for a null pointer and for an object of another type, and then
  // nothing is counted.
  auto* statistics =
      dynamic_cast<Application::StatisticsManager*>(errorManager->statisticsManager());
  if (statistics == nullptr) return;
  statistics->increaseStatistics(kGroup, category, 0, delta);
}

void ProductStatistics::countTransfer(bool succeeded, std::uint64_t size) {
  if (!succeeded) {
    count(kFailedTransfers);
    return;
  }
  count(kFilesTransferred);
  // Rounds up: 1 and 1024 bytes give 1, 1025 give 2. An empty file gives 0 and adds no kibibytes,
  // though it still counts as a file.
  const std::uint64_t kibibytes = (size + kKibibyte - 1) / kKibibyte;
  if (kibibytes > 0) {
    // The delta is a signed 32-bit number, so a larger count is capped at 2147483647 instead of
    // being cut down to a wrong value.
    count(kKibibytesTransferred,
          static_cast<std::int32_t>(std::min<std::uint64_t>(
              kibibytes, std::numeric_limits<std::int32_t>::max())));
  }
}

}  // namespace Zedazuvo
