#pragma once
// Message type 27: the short position report sent for long-range reception.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

inline constexpr int kLongRangePositionBits = 96;

// A raw 17-bit latitude or 18-bit longitude in 1/10 minute, two's
// complement, to 1/100000 degree.
constexpr int long_range_latitude(int raw) {
  if (raw >= 65536) raw -= 131072;  // 2^17
  return raw * 1000 / 6;
}
constexpr int long_range_longitude(int raw) {
  if (raw >= 131072) raw -= 262144;  // 2^18
  return raw * 1000 / 6;
}

// Reads the 96-bit report into message; a shorter one is left incomplete.
void decode_long_range_position(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
