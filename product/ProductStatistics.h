#ifndef PRODUCT_PRODUCTSTATISTICS_H
#define PRODUCT_PRODUCTSTATISTICS_H

// What the product counts in the application's statistics, when it keeps statistics (the
// configuration has "MAIN/ERROR MANAGER", so the application has an error manager and
// with it a statistics manager). Everything is counted in group 0, subcategory 0, one
// category each:
//   0 files transferred (copied or moved, local or FTP)
//   1 kibibytes transferred (each file's size rounded up to whole KiB; a 32-bit count
//     of bytes would overflow after 2 GiB in a period)
//   2 transfers that failed
//   3 files purged
//   4 files a purger could not delete
// So "GET 0 3" at a statistics component answers the files purged in its current period,
// and "GET" alone (or "GET RECORDS") the files transferred.
//
// Threads: any; the statistics manager serialises the counting.

#include <cstdint>

namespace Zedazuvo {

class ProductStatistics {
 public:
  enum Category : std::uint32_t {
    kFilesTransferred = 0,
    kKibibytesTransferred = 1,
    kFailedTransfers = 2,
    kFilesPurged = 3,
    kFailedDeletions = 4,
  };
  static constexpr std::uint32_t kGroup = 0;

  // Adds delta to the category in every statistics; nothing without a statistics
  // manager.
  static void count(Category category, std::int32_t delta = 1);
  // One transfer's outcome: a success counts the file and its KiB, a failure one failed
  // transfer.
  static void countTransfer(bool succeeded, std::uint64_t size);
};

}  // namespace Zedazuvo

#endif  // PRODUCT_PRODUCTSTATISTICS_H
