#pragma once
// The bits of the message being decoded, one byte per bit.
#include <array>
#include <cstdint>

namespace bv {

inline constexpr int kBitCapacity = 4096;
inline constexpr int kMaxMessageBits = 1024;

// The eight bytes from bits (each 0 or 1) as one value, the first byte its
// most significant bit.
std::uint8_t pack_eight_bits(const std::uint8_t* bits);

struct BitBuffer {
  std::array<std::uint8_t, kBitCapacity> bits{};
  int bit_count = 0;
  int read_position = 0;
  // The message came in "!AIVDO" sentences: the receiver's own ship, not
  // something it heard.
  bool own_ship = false;

  // Returns the next n bits (1..30), most significant first, and advances
  // read_position by n. Bits at or beyond bit_count read as 0, so a message
  // shorter than its layout never takes fields from an earlier message.
  int read_bits(int n);
};

}  // namespace bv
