#include "statistics/DCStatisticsGroup.h"

#include "platform/ByteBuffer.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// Counts wrap at 32 bits like the words they are stored in; signed overflow would be
// undefined.
std::int32_t wrappingSum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

void DCStatisticsGroup::appendWord(Tessam::ByteBuffer& buffer, std::uint32_t word) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
      static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  buffer.append(bytes, sizeof bytes);
}

bool DCStatisticsGroup::readWord(Tessam::ByteBuffer& buffer, std::uint32_t& word) {
  std::uint8_t bytes[4];
  if (!buffer.readExactly(bytes, sizeof bytes)) return false;
  word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

DCStatisticsGroup& DCStatisticsGroup::increase(std::uint32_t category, std::uint32_t subcategory,
                                               std::int32_t delta) {
  if (delta == 0) return *this;
  std::int32_t& entry = entries_[key(category, subcategory)];  // 0 when new
  entry = wrappingSum(entry, delta);
  if (subcategory != 0) {
    std::int32_t& total = entries_[key(category, 0)];
    total = wrappingSum(total, delta);
  }
  return *this;
}

DCStatisticsGroup& DCStatisticsGroup::set(std::uint32_t category, std::uint32_t subcategory,
                                          std::int32_t value) {
  entries_[key(category, subcategory)] = value;
  return *this;
}

std::uint32_t DCStatisticsGroup::get(std::uint32_t category, std::uint32_t subcategory) const {
  const auto found = entries_.find(key(category, subcategory));
  return found == entries_.end() ? 0 : static_cast<std::uint32_t>(found->second);
}

DCStatisticsGroup& DCStatisticsGroup::reset() {
  entries_.clear();
  return *this;
}

DCStatisticsGroup& DCStatisticsGroup::reset(std::uint32_t category, std::uint32_t subcategory) {
  entries_.erase(key(category, subcategory));
  return *this;
}

DCStatisticsGroup& DCStatisticsGroup::add(const DCStatisticsGroup& other) {
  if (&other == this) {  // adding a group to itself doubles it; the walk must not see that
    const DCStatisticsGroup copy(other);
    return add(copy);
  }
  for (const auto& [entryKey, value] : other.entries_) {
    if (value == 0) continue;
    std::int32_t& entry = entries_[entryKey];
    entry = wrappingSum(entry, value);
  }
  return *this;
}

const DCStatisticsGroup& DCStatisticsGroup::toBuffer(Tessam::ByteBuffer& buffer) const {
  appendWord(buffer, count());
  for (const auto& [entryKey, value] : entries_) {
    appendWord(buffer, entryKey);
    appendWord(buffer, static_cast<std::uint32_t>(value));
  }
  return *this;
}

DCStatisticsGroup& DCStatisticsGroup::setData(Tessam::ByteBuffer& buffer) {
  readFrom(buffer);
  return *this;
}

bool DCStatisticsGroup::readFrom(Tessam::ByteBuffer& buffer) {
  entries_.clear();
  std::uint32_t promised = 0;
  if (!readWord(buffer, promised)) return false;
  // The count comes from the file: no more is read than the data holds, whatever it says.
  for (std::uint32_t i = 0; i < promised; ++i) {
    std::uint32_t entryKey = 0;
    std::uint32_t value = 0;
    if (buffer.remaining() < 8) {
      // Less than an entry: the end of the data, cut off. Nothing after it may be taken
      // for the start of another group.
      std::uint8_t rest[8];
      buffer.read(rest, sizeof rest);
      return false;
    }
    readWord(buffer, entryKey);
    readWord(buffer, value);
    if (value != 0) entries_[entryKey] = static_cast<std::int32_t>(value);
  }
  return true;
}

std::string DCStatisticsGroup::percentage(std::uint32_t part, std::uint32_t whole) {
  if (whole == 0) return "0%";
  if (part > whole) return "99.99%";
  // Hundredths of a percent in whole numbers: truncated exactly, where the same sum in
  // floating point turns 29% into 28.99%.
  const std::uint64_t hundredths = static_cast<std::uint64_t>(part) * 10000 / whole;
  return Tessam::format("%u.%02u%%", static_cast<unsigned>(hundredths / 100),
                        static_cast<unsigned>(hundredths % 100));
}

}  // namespace Application
