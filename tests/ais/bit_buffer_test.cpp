#include "ais/bit_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace bv {
namespace {

void load(BitBuffer& buffer, std::initializer_list<int> bits) {
  int p = 0;
  for (int bit : bits) buffer.set_bit(p++, bit);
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
  for (int p = 0; p < 30; ++p) buffer.set_bit(p, 1);
  buffer.bit_count = 30;
  EXPECT_EQ(buffer.read_bits(30), 1073741823);
}

TEST(BitBufferTest, BitsBeyondTheMessageReadAsZero) {
  BitBuffer buffer;
  // Leftovers of a longer earlier message stay in the buffer...
  for (int p = 0; p < 12; ++p) buffer.set_bit(p, 1);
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

TEST(BitBufferTest, SetBitChangesOnlyItsBit) {
  BitBuffer buffer;
  for (int p : {0, 1, 62, 63, 64, 127, kBitCapacity - 1}) {
    SCOPED_TRACE(p);
    buffer.set_bit(p, 1);
    for (int q = 0; q < kBitCapacity; ++q) ASSERT_EQ(buffer.bit(q), q == p ? 1 : 0) << q;
    buffer.set_bit(p, 0);
    ASSERT_EQ(buffer.bit(p), 0);
  }
  buffer.set_bit(5, 3);  // the low bit counts
  EXPECT_EQ(buffer.bit(5), 1);
}

// The reading as it was done over one byte per bit, kept here as the
// reference: the whole range clamped to the message and the storage, then
// bit after bit.
int reference_read(const std::vector<std::uint8_t>& bits, int bit_count, int& read_position,
                   int n) {
  const int start = read_position;
  const int end = start + n;
  read_position = end;
  const int first = std::max(start, 0);
  const int stop = std::max(first, std::min(end, std::min(bit_count, kBitCapacity)));
  int result = 0;
  for (int p = first; p < stop; ++p) result = 2 * result + bits[static_cast<std::size_t>(p)];
  return end > stop ? result << (end - stop) : result;
}

// Every width at every position, from before the start to past the end of
// storage, for message lengths at and around word boundaries and at the
// limits, over random bits everywhere (leftovers past the message included):
// each read gives what the reference gives and moves the position alike.
TEST(BitBufferTest, EveryReadMatchesTheBytePerBitReference) {
  std::mt19937 rng(4242);
  BitBuffer buffer;
  std::vector<std::uint8_t> bytes(kBitCapacity);
  for (int p = 0; p < kBitCapacity; ++p) {
    bytes[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(rng() & 1);
    buffer.set_bit(p, bytes[static_cast<std::size_t>(p)]);
  }
  const int counts[] = {0, 1, 6, 63, 64, 65, 168, 424, kMaxMessageBits - 1, kMaxMessageBits,
                        kBitCapacity - 1, kBitCapacity};
  int compared = 0;
  for (int bit_count : counts) {
    buffer.bit_count = bit_count;
    for (int position = -40; position <= kBitCapacity + 8; ++position) {
      for (int n = 1; n <= 30; ++n) {
        int reference_position = position;
        const int expected = reference_read(bytes, bit_count, reference_position, n);
        buffer.read_position = position;
        ASSERT_EQ(buffer.read_bits(n), expected)
            << "count " << bit_count << " position " << position << " width " << n;
        ASSERT_EQ(buffer.read_position, reference_position);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000000);
}

}  // namespace
}  // namespace bv
