#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ais/bit_buffer.h"
#include "ais/static_voyage_data.h"

namespace bv {
namespace {

// The plain definition: one 6-bit read a character.
std::string text_one_by_one(BitBuffer& bits, int chars) {
  std::string text;
  for (int i = 0; i < chars; ++i) text += six_bit_char(bits.read_bits(6));
  return text;
}

// Texts of every length a message holds, from starts on and around the
// message's end and the storage's, over random bits: the same characters
// and the same read position as reading them one by one.
TEST(ReadSixBitTextTest, MatchesOneReadACharacter) {
  std::mt19937_64 rng(12);
  BitBuffer bits;
  for (auto& w : bits.words) w = rng();
  struct Case {
    int bit_count;
    int start;
  };
  const Case cases[] = {
      {424, 112},  {424, 302},  {424, 400},         {424, 424},         {424, 430},
      {168, 0},    {168, 150},  {0, 0},             {1, 0},             {7, 2},
      {kMaxMessageBits, kMaxMessageBits - 40},      {kBitCapacity, kBitCapacity - 50},
      {kBitCapacity, kBitCapacity - 6},             {kBitCapacity + 64, kBitCapacity - 13},
  };
  for (const Case& c : cases) {
    for (int chars : {0, 1, 4, 5, 6, 7, 10, 11, 20, 21}) {
      SCOPED_TRACE("bits " + std::to_string(c.bit_count) + " start " + std::to_string(c.start) +
                   " chars " + std::to_string(chars));
      bits.bit_count = c.bit_count;
      bits.read_position = c.start;
      const std::string expected = text_one_by_one(bits, chars);
      const int expected_end = bits.read_position;
      bits.read_position = c.start;
      char text[32];
      std::memset(text, 'x', sizeof text);
      read_six_bit_text(bits, text, chars);
      EXPECT_EQ(std::string(text), expected);
      EXPECT_EQ(bits.read_position, expected_end);
    }
  }
}

}  // namespace
}  // namespace bv
