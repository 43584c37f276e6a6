#include "ais/bit_buffer.h"

#include <algorithm>

namespace bv {

int BitBuffer::read_bits(int n) {
  const int start = read_position;
  const int end = start + n;
  read_position = end;
  // The range is settled once: only positions inside both the message and
  // the storage are read, and the bits past them count as 0.
  const int first = std::max(start, 0);
  const int stop = std::max(first, std::min(end, std::min(bit_count, kBitCapacity)));
  int result = 0;
  for (int p = first; p < stop; ++p) result = 2 * result + bits[p];
  return end > stop ? result << (end - stop) : result;
}

}  // namespace bv
