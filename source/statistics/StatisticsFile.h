#ifndef SOURCE_STATISTICS_STATISTICSFILE_H
#define SOURCE_STATISTICS_STATISTICSFILE_H

// One file of statistics counters, written safely and read back whole. A write goes to
// the name followed by "_", is flushed to the disk and then renamed over the name (and
// the directory synced), so a reader finds the previous complete file or the new one;
// a write cut short leaves only the "_" file beside it. A read that fails on the name
// falls back to that "_" file.
//
// Threads: one object belongs to one thread. Two writers of one name must be kept apart
// by their caller (the statistics component's file lock).

#include <cstdint>
#include <memory>
#include <string>

namespace Application {

class StatisticsFile {
 public:
  explicit StatisticsFile(const std::string& name);
  StatisticsFile(const StatisticsFile&) = delete;
  StatisticsFile& operator=(const StatisticsFile&) = delete;

  // Throws std::system_error naming the file on failure; the name then keeps its
  // previous contents.
  StatisticsFile& write(const void* bytes, std::uint32_t count);
  // Reads the whole file (its "_" companion when the name cannot be read); throws
  // std::system_error when neither can be read, or std::length_error for a file of
  // 4 GiB or more.
  StatisticsFile& read();

  const std::string& name() const { return name_; }
  // Null and 0 until read().
  const std::uint8_t* data() const { return data_.get(); }
  std::uint32_t readSize() const { return size_; }

 private:
  void readFrom(const std::string& path);

  std::string name_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t size_ = 0;
};

}  // namespace Application

#endif  // SOURCE_STATISTICS_STATISTICSFILE_H
