#pragma once
// One armoured character's six bits, spread one byte per bit.
#include <array>
#include <cstdint>
#include <cstring>

namespace bv {

namespace detail {
constexpr std::array<std::array<std::uint8_t, 6>, 64> make_six_bit_patterns() {
  std::array<std::array<std::uint8_t, 6>, 64> patterns{};
  for (int value = 0; value < 64; ++value) {
    for (int k = 0; k < 6; ++k) patterns[value][k] = static_cast<std::uint8_t>((value >> (5 - k)) & 1);
  }
  return patterns;
}
inline constexpr auto kSixBitPatterns = make_six_bit_patterns();
}  // namespace detail

// Writes the six low bits of value (two's complement) to out[0..5], most
// significant first, each as a byte 0 or 1.
inline void write_six_bits(int value, std::uint8_t* out) {
  std::memcpy(out, detail::kSixBitPatterns[static_cast<unsigned>(value) & 63].data(), 6);
}

}  // namespace bv
