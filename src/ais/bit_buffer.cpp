#include "ais/bit_buffer.h"

namespace bv {

int BitBuffer::read_bits(int n) {
  int result = 0;
  for (int p = read_position; p < read_position + n; ++p) {
    const int bit = (p >= 0 && p < bit_count && p < kBitCapacity) ? bits[p] : 0;
    result = 2 * result + bit;
  }
  read_position += n;
  return result;
}

}  // namespace bv
