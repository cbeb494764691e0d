#ifndef SOURCE_LOGGING_MESSAGE_H
#define SOURCE_LOGGING_MESSAGE_H

// One event handed from the code that reports it to the code that reacts to it: what
// kind of event (id), five numbers whose meaning the poster and the handlers agree on,
// and optionally a block of bytes that the message owns. Client connections exchange
// the same record.
//
// Threads: a message belongs to one thread at a time (the poster until it is queued,
// then the error manager); nothing in it is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Application {

class Message {
 public:
  Message(std::uint32_t id, std::uint32_t param1, std::uint32_t param2, std::uint32_t param3,
          std::uint32_t param4, std::uint32_t param5);
  // The copy gets its own copy of the data bytes.
  Message(const Message& other);
  Message& operator=(const Message& other);
  virtual ~Message();

  std::uint32_t id() const { return id_; }
  std::uint32_t param1() const { return params_[0]; }
  std::uint32_t param2() const { return params_[1]; }
  std::uint32_t param3() const { return params_[2]; }
  std::uint32_t param4() const { return params_[3]; }
  std::uint32_t param5() const { return params_[4]; }
  // Null when the message has no data.
  const std::uint8_t* data() const { return data_.get(); }
  std::uint32_t dataLength() const { return dataLength_; }

  // Replaces the data with a copy of length bytes from bytes (none for 0).
  Message& setData(const void* bytes, std::uint32_t length);

 private:
  std::uint32_t id_;
  std::uint32_t params_[5];
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t dataLength_ = 0;
};

}  // namespace Application

#endif  // SOURCE_LOGGING_MESSAGE_H
