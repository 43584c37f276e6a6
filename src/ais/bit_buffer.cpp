#include "ais/bit_buffer.h"

#include <algorithm>
#include <cstdint>

namespace bv {

int BitBuffer::bits_at(int from, int n) const {
  const int end = from + n;
  // The range is settled once: only positions inside both the message and
  // the storage are read, and the bits past them count as 0.
  const int first = std::max(from, 0);
  const int stop = std::max(first, std::min(end, std::min(bit_count, kBitCapacity)));
  const int count = stop - first;
  if (count == 0) return 0;
  // The 64 bits from first on; the second word's part is shifted in two
  // steps so that first on a word boundary shifts it out entirely.
  const int word = first >> 6;
  const int offset = first & 63;
  const std::uint64_t window =
      (words[static_cast<std::size_t>(word)] << offset) |
      ((words[static_cast<std::size_t>(word) + 1] >> 1) >> (63 - offset));
  const int value = static_cast<int>(window >> (64 - count));
  return value << (end - stop);
}

}  // namespace bv
