#include "ais/six_bits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "ais/bit_buffer.h"

namespace bv {
namespace {

TEST(SixBitAppenderTest, WritesTheSixLowBitsMostSignificantFirst) {
  struct Case {
    int value;
    std::array<int, 6> bits;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},  {1, {0, 0, 0, 0, 0, 1}},   {32, {1, 0, 0, 0, 0, 0}},
      {42, {1, 0, 1, 0, 1, 0}}, {63, {1, 1, 1, 1, 1, 1}},  {-1, {1, 1, 1, 1, 1, 1}},
      {-8, {1, 1, 1, 0, 0, 0}}, {64 + 5, {0, 0, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<std::uint64_t, 2> words{};
    SixBitAppender appender(words.data(), 0);
    appender.append(c.value);
    appender.finish();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.bits[k], packed_bit(words.data(), k)) << "bit " << k;
  }
}

// Runs of values from every start position of two words, over random earlier
// contents, compared with the same bits written one at a time: the bits
// before the start stay, the appended ones follow in order, the rest of the
// word they end in is 0, and the words after it stay; appending nothing
// changes nothing.
TEST(SixBitAppenderTest, AppendedRunsMatchBitByBitWriting) {
  std::mt19937_64 rng(77);
  constexpr int kWords = 8;
  for (int start = 0; start < 128; ++start) {
    for (int length : {0, 1, 2, 9, 10, 11, 20, 31, 50}) {
      std::array<std::uint64_t, kWords> words;
      for (auto& w : words) w = rng();
      std::vector<int> expected(kWords * 64);
      for (int q = 0; q < kWords * 64; ++q) expected[q] = packed_bit(words.data(), q);
      SixBitAppender appender(words.data(), start);
      int p = start;
      for (int i = 0; i < length; ++i) {
        const int value = static_cast<int>(rng() % 64);
        appender.append(value);
        for (int k = 0; k < 6; ++k) expected[p + k] = (value >> (5 - k)) & 1;
        p += 6;
      }
      appender.finish();
      // To the end of the word holding the last bit appended.
      if (length > 0) {
        for (int q = p; q < ((p - 1) / 64 + 1) * 64; ++q) expected[q] = 0;
      }
      for (int q = 0; q < kWords * 64; ++q) {
        ASSERT_EQ(packed_bit(words.data(), q), expected[q])
            << "start " << start << " length " << length << " bit " << q;
      }
    }
  }
}

}  // namespace
}  // namespace bv
