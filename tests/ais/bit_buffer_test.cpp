#include "ais/bit_buffer.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

void load(BitBuffer& buffer, std::initializer_list<int> bits) {
  int p = 0;
  for (int bit : bits) buffer.bits[p++] = static_cast<std::uint8_t>(bit);
  buffer.bit_count = p;
}

TEST(BitBufferTest, ReadsMostSignificantFirstAndAdvances) {
  BitBuffer buffer;
  load(buffer, {0, 0, 0, 0, 0, 1, 1, 0, 1});
  EXPECT_EQ(buffer.read_bits(6), 1);
  EXPECT_EQ(buffer.read_position, 6);
  EXPECT_EQ(buffer.read_bits(3), 0b101);
  EXPECT_EQ(buffer.read_position, 9);
}

TEST(BitBufferTest, ThirtyOnesGiveTheLargestThirtyBitValue) {
  BitBuffer buffer;
  for (int p = 0; p < 30; ++p) buffer.bits[p] = 1;
  buffer.bit_count = 30;
  EXPECT_EQ(buffer.read_bits(30), 1073741823);
}

TEST(BitBufferTest, BitsBeyondTheMessageReadAsZero) {
  BitBuffer buffer;
  // Leftovers of a longer earlier message stay in the buffer...
  for (int p = 0; p < 12; ++p) buffer.bits[p] = 1;
  // ...but the current message has only 8 bits.
  buffer.bit_count = 8;
  EXPECT_EQ(buffer.read_bits(12), 0b111111110000);
  EXPECT_EQ(buffer.read_position, 12);
}

TEST(BitBufferTest, ReadsPastTheEndOfStorageStayInside) {
  BitBuffer buffer;
  buffer.bit_count = kMaxMessageBits;
  buffer.read_position = kBitCapacity - 2;
  EXPECT_EQ(buffer.read_bits(6), 0);
  EXPECT_EQ(buffer.read_position, kBitCapacity + 4);
}

}  // namespace
}  // namespace bv
