#include "ais/bit_buffer.h"

namespace bv {

int BitBuffer::read_bits_one_by_one(int n) {
  int result = 0;
  // Within the message no test per bit is needed.
  if (read_position >= 0 && read_position + n <= bit_count && read_position + n <= kBitCapacity) {
    const std::uint8_t* bit = bits.data() + read_position;
    for (int i = 0; i < n; ++i) result = 2 * result + bit[i];
    read_position += n;
    return result;
  }
  for (int p = read_position; p < read_position + n; ++p) {
    const int bit = (p >= 0 && p < bit_count && p < kBitCapacity) ? bits[p] : 0;
    result = 2 * result + bit;
  }
  read_position += n;
  return result;
}

}  // namespace bv
