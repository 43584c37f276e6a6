#pragma once
// The bits of the message being decoded, packed 64 to a word.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace bv {

inline constexpr int kBitCapacity = 4096;
inline constexpr int kMaxMessageBits = 1024;

// Bit p of a packed run is bit 63 - p % 64 of word p / 64: the first bit of
// each word is its most significant.
inline int packed_bit(const std::uint64_t* words, int p) {
  return static_cast<int>((words[p >> 6] >> (63 - (p & 63))) & 1u);
}

struct BitBuffer {
  // One word more than the capacity needs: a read takes a 64-bit window
  // starting at its first bit, and the last word may be its second half.
  std::array<std::uint64_t, kBitCapacity / 64 + 1> words{};
  int bit_count = 0;
  int read_position = 0;
  // The message came in "!AIVDO" sentences: the receiver's own ship, not
  // something it heard.
  bool own_ship = false;

  // Returns the next n bits (1..30), most significant first, and advances
  // read_position by n. Bits at or beyond bit_count read as 0, so a message
  // shorter than its layout never takes fields from an earlier message.
  int read_bits(int n) {
    const int value = bits_at(read_position, n);
    read_position += n;
    return value;
  }
  // The n bits (1..30) from position from on, as read_bits would read them
  // there, without moving read_position.
  int bits_at(int from, int n) const {
    if (from >= 0 && from + n <= std::min(bit_count, kBitCapacity)) [[likely]] {
      return window_bits(from, n);
    }
    return bits_at_edge(from, n);
  }

  // The n bits (1..30) from first on, all inside the storage.
  int window_bits(int first, int n) const {
    // The 64 bits from first on; the second word's part is shifted in two
    // steps so that first on a word boundary shifts it out entirely.
    const auto word = static_cast<std::size_t>(first >> 6);
    const int offset = first & 63;
    const std::uint64_t window =
        (words[word] << offset) | ((words[word + 1] >> 1) >> (63 - offset));
    return static_cast<int>(window >> (64 - n));
  }
  // A read reaching outside the message or the storage.
  int bits_at_edge(int from, int n) const;

  // Bit p (0 <= p < kBitCapacity) as stored, whatever bit_count says.
  int bit(int p) const { return packed_bit(words.data(), p); }
  // Stores value's low bit as bit p (0 <= p < kBitCapacity).
  void set_bit(int p, int value) {
    const std::uint64_t mask = std::uint64_t{1} << (63 - (p & 63));
    std::uint64_t& word = words[static_cast<std::size_t>(p >> 6)];
    word = (value & 1) != 0 ? word | mask : word & ~mask;
  }
};

}  // namespace bv
