#include "ais/bit_buffer.h"

#include <algorithm>
#include <cstdint>

namespace bv {

int BitBuffer::bits_at_edge(int from, int n) const {
  const int end = from + n;
  // The range is settled once: only positions inside both the message and
  // the storage are read, and the bits past them count as 0.
  const int first = std::max(from, 0);
  const int stop = std::max(first, std::min(end, std::min(bit_count, kBitCapacity)));
  const int count = stop - first;
  if (count == 0) return 0;
  return window_bits(first, count) << (end - stop);
}

}  // namespace bv
