#include "ais/long_range_position.h"

namespace bv {

void decode_long_range_position(BitBuffer& bits, DecodedMessage& message) {
  // Class A stations send it, and class B ones of the self-organising kind;
  // it does not say which, and is taken as class A.
  message.station_class = StationClass::class_a;
  if (bits.bit_count < kLongRangePositionBits) return;
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);            // 6-7
  message.mmsi = bits.read_bits(30);             // 8-37
  bits.read_bits(1);                             // 38 position accuracy
  bits.read_bits(1);                             // 39 RAIM flag
  message.nav_status = bits.read_bits(4);        // 40-43
  const int raw_longitude = bits.read_bits(18);  // 44-61
  const int raw_latitude = bits.read_bits(17);   // 62-78
  const int knots = bits.read_bits(6);           // 79-84, whole knots
  const int degrees = bits.read_bits(9);         // 85-93, whole degrees
  bits.read_bits(1);                             // 94 position latency
  bits.read_bits(1);                             // 95 spare
  // Kept in the position report's units; 63 and 511 are "not available".
  message.sog = knots == 63 ? 1023 : knots * 10;
  message.cog = degrees == 511 ? 3600 : degrees * 10;
  message.heading = 511;
  message.longitude = long_range_longitude(raw_longitude);
  message.latitude = long_range_latitude(raw_latitude);
  message.has_position = true;
  message.complete = true;
}

}  // namespace bv
