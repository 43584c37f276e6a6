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

// The eight characters' values as armoured_value gives them, one by one.
std::uint64_t eight_one_by_one(const char* text) {
  std::uint64_t packed = 0;
  for (int i = 0; i < 8; ++i) packed = (packed << 6) | (armoured_value(text[i]) & 63);
  return packed;
}

TEST(ArmouredSixBitsOfEightTest, MatchesEachCharacterReadAlone) {
  const char* const cases[] = {
      "00000000",  // all 0
      "wwwwwwww",  // all 63
      "0123456789", ":;<=>?@A", "PQRSTUVW",
      "WX`abcvw",  // both sides of the gap in the alphabet
      "13u?ww;1",  // a position report's start
      "XYZ[\\]^_",  // inside the gap: above 87, below 96
      "\x7f\x80\x81\xff\x01\x00 !",  // outside the alphabet, both signs
      "/0GHOPWX",  // 47/48, 71/72, 79/80, 87/88
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(armoured_six_bits_of_eight(text), eight_one_by_one(text));
  }
  // Every byte value at every one of the eight places, among neighbours
  // that change with it.
  for (int byte = 0; byte < 256; ++byte) {
    for (int place = 0; place < 8; ++place) {
      char text[8];
      for (int i = 0; i < 8; ++i) text[i] = static_cast<char>(byte * 7 + i * 37);
      text[place] = static_cast<char>(byte);
      ASSERT_EQ(armoured_six_bits_of_eight(text), eight_one_by_one(text))
          << "byte " << byte << " at " << place;
    }
  }
}

// From every start position over random earlier contents, eight characters
// appended at once write what eight appends of their values write, also
// after values still gathered, and between them.
TEST(SixBitAppenderTest, EightAtOnceMatchesEightAppends) {
  std::mt19937_64 rng(5);
  for (int start = 0; start < 128; ++start) {
    for (int before : {0, 1, 9}) {
      char text[8];
      for (char& c : text) c = static_cast<char>(rng());
      std::array<std::uint64_t, 8> at_once;
      for (auto& w : at_once) w = rng();
      std::array<std::uint64_t, 8> one_by_one = at_once;
      SixBitAppender fast(at_once.data(), start);
      SixBitAppender plain(one_by_one.data(), start);
      for (int i = 0; i < before; ++i) {
        fast.append(i);
        plain.append(i);
      }
      fast.append_eight(armoured_six_bits_of_eight(text));
      for (char c : text) plain.append(armoured_value(c));
      fast.append(42);
      plain.append(42);
      fast.finish();
      plain.finish();
      ASSERT_EQ(at_once, one_by_one) << "start " << start << " before " << before;
    }
  }
}

}  // namespace
}  // namespace bv
