#ifndef SOURCE_STATISTICS_DCSTATISTICSGROUP_H
#define SOURCE_STATISTICS_DCSTATISTICSGROUP_H

// One numbered group of statistics counters: a signed 32-bit count per (category,
// subcategory), kept under the key category * 65536 + subcategory (unsigned 32-bit
// arithmetic: a subcategory above 65535 runs into the category, unchecked), in
// ascending key order. Subcategory 0 of a category is the category's total: increase()
// keeps it, set() and reset() of one entry leave it alone.
//
// Stored form (a part of a statistics file): the entry count N, then N times the key
// and the count, each a 32-bit little-endian word.
//
// Threads: a plain value; its statistics component guards it.

#include <cstdint>
#include <map>
#include <string>

namespace Tessam {
class ByteBuffer;
}  // namespace Tessam

namespace Application {

class DCStatisticsGroup {
 public:
  DCStatisticsGroup() = default;

  static std::uint32_t key(std::uint32_t category, std::uint32_t subcategory) {
    return category * 65536u + subcategory;
  }

  // Adds delta to (category, subcategory) and, for a subcategory other than 0, to
  // (category, 0) too; an entry is created with the delta. A delta of 0 does nothing.
  // Counts wrap at 32 bits.
  DCStatisticsGroup& increase(std::uint32_t category, std::uint32_t subcategory,
                              std::int32_t delta);
  // The entry becomes the value; the category's total is not touched.
  DCStatisticsGroup& set(std::uint32_t category, std::uint32_t subcategory, std::int32_t value);
  // The count's 32 bits; 0 without an entry.
  std::uint32_t get(std::uint32_t category, std::uint32_t subcategory) const;
  // Every entry, or one (the category's total stays).
  DCStatisticsGroup& reset();
  DCStatisticsGroup& reset(std::uint32_t category, std::uint32_t subcategory);
  // Adds every non-zero entry of the other group to the entry of the same key here.
  // Totals are not recomputed: the other's totals come along as entries.
  DCStatisticsGroup& add(const DCStatisticsGroup& other);
  DCStatisticsGroup& operator+=(const DCStatisticsGroup& other) { return add(other); }

  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // The bytes the entries take in the stored form (8 per entry).
  std::uint32_t size() const { return count() * 8; }
  const std::map<std::uint32_t, std::int32_t>& entries() const { return entries_; }

  // Appends the stored form: the entry count, then key and count of each entry.
  const DCStatisticsGroup& toBuffer(Tessam::ByteBuffer& buffer) const;
  // Replaces the entries by the stored form read from the buffer's position; entries
  // with a count of 0 are dropped. Reading stops at the end of the data.
  DCStatisticsGroup& setData(Tessam::ByteBuffer& buffer);
  // setData() that tells whether the data held all it promised: false when it ended
  // before the entry count or before the last promised entry was whole (what was whole
  // is kept all the same).
  bool readFrom(Tessam::ByteBuffer& buffer);

  // One word of the stored form, 32 bits little-endian. readWord() answers false, with
  // nothing consumed, when fewer than four bytes are left.
  static void appendWord(Tessam::ByteBuffer& buffer, std::uint32_t word);
  static bool readWord(Tessam::ByteBuffer& buffer, std::uint32_t& word);

  // "0%" when whole is 0, "99.99%" when the share is above 100%, otherwise the share
  // truncated to two decimals ("33.33%").
  static std::string percentage(std::uint32_t part, std::uint32_t whole);

 private:
  std::map<std::uint32_t, std::int32_t> entries_;
};

}  // namespace Application

#endif  // SOURCE_STATISTICS_DCSTATISTICSGROUP_H
