/*
 * Appending copies bytes in and reading copies them out; position_ never passes bytes_.size(), so
 * remaining() cannot wrap below zero.
 */
#include "platform/ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace Tessam {

ByteBuffer& ByteBuffer::append(const void* data, std::size_t size) {
  if (size == 0) return *this;  // data may be null then
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return *this;
}

std::size_t ByteBuffer::read(void* data, std::size_t size) {
  // With 3 bytes left, a request for 8 gives 3.
  const std::size_t count = std::min(size, remaining());
  if (count > 0) std::memcpy(data, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

bool ByteBuffer::readExactly(void* data, std::size_t size) {
  // Tested first because read() would consume a short tail.
  if (size > remaining()) return false;
  read(data, size);
  return true;
}

}  // namespace Tessam
