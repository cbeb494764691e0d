#include "logging/Message.h"

#include <cstring>

namespace Application {

Message::Message(std::uint32_t id, std::uint32_t param1, std::uint32_t param2,
                 std::uint32_t param3, std::uint32_t param4, std::uint32_t param5)
    : id_(id), params_{param1, param2, param3, param4, param5} {}

Message::Message(const Message& other) : id_(other.id_) {
  std::memcpy(params_, other.params_, sizeof params_);
  setData(other.data(), other.dataLength_);
}

Message& Message::operator=(const Message& other) {
  if (this == &other) return *this;
  id_ = other.id_;
  std::memcpy(params_, other.params_, sizeof params_);
  return setData(other.data(), other.dataLength_);
}

Message::~Message() = default;

Message& Message::setData(const void* bytes, std::uint32_t length) {
  // The copy is made before the old data goes, so a message may take its own bytes.
  std::unique_ptr<std::uint8_t[]> copy;
  if (length > 0) {
    copy = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(copy.get(), bytes, length);
  }
  data_ = std::move(copy);
  dataLength_ = length;
  return *this;
}

}  // namespace Application
