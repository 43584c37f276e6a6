#pragma once
// The bits of the message being decoded, one byte per bit.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bv {

inline constexpr int kBitCapacity = 4096;
inline constexpr int kMaxMessageBits = 1024;

struct BitBuffer {
  std::array<std::uint8_t, kBitCapacity> bits{};
  int bit_count = 0;
  int read_position = 0;

  // Returns the next n bits (1..30), most significant first, and advances
  // read_position by n. Bits at or beyond bit_count read as 0, so a message
  // shorter than its layout never takes fields from an earlier message.
  int read_bits(int n) {
    // Nearly every field lies wholly within the message, well clear of the
    // buffer's end: eight bits at a time, inlined so the loop unrolls.
    if constexpr (std::endian::native == std::endian::little) {
      if (read_position >= 0 && read_position + n <= bit_count &&
          read_position + 32 <= kBitCapacity && n <= 32) {
        const std::uint8_t* bit = bits.data() + read_position;
        read_position += n;
        std::uint64_t result = 0;
        int left = n;
        for (; left >= 8; left -= 8, bit += 8) result = (result << 8) | gather_eight(bit);
        if (left > 0) result = (result << left) | (gather_eight(bit) >> (8 - left));
        return static_cast<int>(result);
      }
    }
    return read_bits_one_by_one(n);
  }

  // The same, a bit at a time: fields that run past the message.
  int read_bits_one_by_one(int n);

  // The eight one-byte bits at p as one byte, the first most significant: the
  // multiply moves bit 0 of byte i to bit 63 - i of the product, and no two
  // partial products overlap, so nothing carries into the top byte.
  static std::uint64_t gather_eight(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word &= 0x0101010101010101ULL;
    return (word * 0x8040201008040201ULL) >> 56;
  }
};

}  // namespace bv
