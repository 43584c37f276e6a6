/*
 * Checks that write_six_bits() stores the low six bits of a value as six separate bytes, highest
 * bit first.
 */
#include "ais/six_bits.h"

#include <gtest/gtest.h>

#include <array>

namespace bv {
namespace {

TEST(WriteSixBitsTest, WritesTheSixLowBitsMostSignificantFirst) {
  struct Case {
    int value;
    std::array<std::uint8_t, 6> bits;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},  {1, {0, 0, 0, 0, 0, 1}},   {32, {1, 0, 0, 0, 0, 0}},
      {42, {1, 0, 1, 0, 1, 0}}, {63, {1, 1, 1, 1, 1, 1}},  {-1, {1, 1, 1, 1, 1, 1}},
      {-8, {1, 1, 1, 0, 0, 0}}, {64 + 5, {0, 0, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<std::uint8_t, 8> out;
    // 7 is neither 0 nor 1, so a byte left unwritten, or one written beyond the sixth, shows up.
    out.fill(7);
    write_six_bits(c.value, out.data());
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.bits[k], out[k]) << "bit " << k;
    EXPECT_EQ(7, out[6]) << "nothing written past the six";
  }
}

}  // namespace
}  // namespace bv
