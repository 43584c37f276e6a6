#include "ais/bit_buffer.h"

#include <gtest/gtest.h>

#include <random>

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

// Every width at every offset, at the start and end of a message and at the end
// of storage, over leftover bits past the message: a field takes the bits it
// covers within the message and zeros for the rest.
TEST(BitBufferTest, EveryWidthAtEveryOffsetTakesOnlyTheMessagesBits) {
  std::mt19937 rng(4242);
  BitBuffer buffer;
  for (auto& bit : buffer.bits) bit = static_cast<std::uint8_t>(rng() & 1);
  struct Case {
    const char* what;
    int bit_count;
    int first_position;
  };
  const Case cases[] = {
      {"start of a message", 424, 0},
      {"end of a message", 168, 120},
      {"end of storage", kBitCapacity, kBitCapacity - 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buffer.bit_count = c.bit_count;
    for (int position = c.first_position; position < c.first_position + 64; ++position) {
      for (int n = 1; n <= 30; ++n) {
        int expected = 0;
        for (int p = position; p < position + n; ++p) {
          expected = 2 * expected + (p < c.bit_count && p < kBitCapacity ? buffer.bits[p] : 0);
        }
        buffer.read_position = position;
        ASSERT_EQ(buffer.read_bits(n), expected) << "position " << position << " width " << n;
        ASSERT_EQ(buffer.read_position, position + n);
      }
    }
  }
}

// Every pattern of eight bits, and a byte past the eight that must not leak in.
TEST(PackEightBitsTest, EveryPatternPacksFirstByteMostSignificant) {
  for (int value = 0; value < 256; ++value) {
    std::uint8_t bytes[9];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>((value >> (7 - i)) & 1);
    bytes[8] = 1;
    ASSERT_EQ(value, pack_eight_bits(bytes)) << "value " << value;
  }
}

}  // namespace
}  // namespace bv
