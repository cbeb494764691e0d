#ifndef PLATFORM_BYTEBUFFER_H
#define PLATFORM_BYTEBUFFER_H

// A byte stream in memory: bytes are appended at the end and read back in the same
// order from a read position that only moves forward (rewind() starts over). Used for
// the stored form of statistics and as the owned data of messages. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tessam {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const void* data, std::size_t size) { append(data, size); }

  ByteBuffer& append(const void* data, std::size_t size);
  ByteBuffer& append(std::string_view bytes) { return append(bytes.data(), bytes.size()); }

  // Copies up to `size` unread bytes into `data` and moves past them; returns the count
  // (less than size only at the end).
  std::size_t read(void* data, std::size_t size);
  // Reads exactly `size` bytes; false, and nothing consumed, when fewer are left.
  bool readExactly(void* data, std::size_t size);

  bool atEnd() const { return position_ >= bytes_.size(); }
  std::size_t size() const { return bytes_.size(); }            // every byte appended
  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }
  const std::uint8_t* data() const { return bytes_.data(); }    // all bytes, read or not
  std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }

  ByteBuffer& rewind() {
    position_ = 0;
    return *this;
  }
  ByteBuffer& clear() {
    bytes_.clear();
    position_ = 0;
    return *this;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace Tessam

#endif  // PLATFORM_BYTEBUFFER_H
