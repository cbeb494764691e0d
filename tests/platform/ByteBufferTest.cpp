/*
 * Follows one buffer through appending, exact and short reads, rewinding and clearing, checking
 * that reads move a position while the contents stay.
 */
#include "platform/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ByteBufferTest, ReadsBackInTheOrderAppended) {
  Tessam::ByteBuffer buffer;
  EXPECT_TRUE(buffer.atEnd());
  EXPECT_EQ(0u, buffer.size());
  const std::uint32_t word = 0x01020304;
  // 4 + 3 + 0 = 7 bytes: the string goes in without its terminating zero, and a null pointer is
  // accepted with length 0.
  buffer.append(&word, sizeof word).append("abc").append(nullptr, 0);
  EXPECT_EQ(7u, buffer.size());
  EXPECT_FALSE(buffer.atEnd());

  std::uint32_t readWord = 0;
  ASSERT_TRUE(buffer.readExactly(&readWord, sizeof readWord));
  EXPECT_EQ(word, readWord);
  char text[8] = {};
  EXPECT_FALSE(buffer.readExactly(text, 4));  // only 3 left: nothing consumed
  EXPECT_EQ(3u, buffer.remaining());
  EXPECT_EQ(3u, buffer.read(text, sizeof text));  // a short read at the end
  // The array was zero-filled, so the three bytes read are followed by a terminator.
  EXPECT_STREQ("abc", text);
  EXPECT_TRUE(buffer.atEnd());
  EXPECT_EQ(0u, buffer.read(text, sizeof text));

  buffer.append("d");  // appending after the end makes more to read
  EXPECT_FALSE(buffer.atEnd());
  EXPECT_EQ(1u, buffer.read(text, 1));
  EXPECT_EQ('d', text[0]);

  buffer.rewind();
  EXPECT_EQ(0u, buffer.position());
  EXPECT_EQ(8u, buffer.remaining());
  EXPECT_EQ(0, std::memcmp(buffer.data(), &word, sizeof word));
  EXPECT_EQ("abcd", buffer.toString().substr(4));
  buffer.clear();
  EXPECT_TRUE(buffer.atEnd());
  EXPECT_EQ(0u, buffer.size());
}

}  // namespace
