#include "ais/bit_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bv {

std::uint8_t pack_eight_bits(const std::uint8_t* bits) {
  // With the eight bytes (each 0 or 1) as one little-endian word, the
  // multiplication moves byte i's bit to position 63 - i; no two partial
  // products meet in the top byte, so nothing carries into it.
  std::uint64_t word;
  std::memcpy(&word, bits, sizeof word);
  return static_cast<std::uint8_t>((word * 0x8040201008040201ULL) >> 56);
}

int BitBuffer::read_bits(int n) {
  const int start = read_position;
  const int end = start + n;
  read_position = end;
  // The range is settled once: only positions inside both the message and
  // the storage are read, and the bits past them count as 0.
  const int first = std::max(start, 0);
  const int stop = std::max(first, std::min(end, std::min(bit_count, kBitCapacity)));
  int result = 0;
  int p = first;
  for (; p + 8 <= stop; p += 8) result = (result << 8) | pack_eight_bits(&bits[p]);
  for (; p < stop; ++p) result = 2 * result + bits[p];
  return end > stop ? result << (end - stop) : result;
}

}  // namespace bv
