#include "ais/sar_aircraft_report.h"

#include "ais/position.h"

namespace bv {

void decode_sar_aircraft_report(BitBuffer& bits, DecodedMessage& message) {
  message.station_class = StationClass::sar_aircraft;
  if (bits.bit_count < kSarAircraftReportBits) return;
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);            // 6-7
  message.mmsi = bits.read_bits(30);             // 8-37
  message.altitude = bits.read_bits(12);         // 38-49, metres
  const int knots = bits.read_bits(10);          // 50-59, whole knots
  bits.read_bits(1);                             // 60 position accuracy
  const int raw_longitude = bits.read_bits(28);  // 61-88
  const int raw_latitude = bits.read_bits(27);   // 89-115
  message.cog = bits.read_bits(12);              // 116-127
  message.time_stamp = bits.read_bits(6);        // 128-133
  bits.read_bits(8);                             // 134-141 regional
  bits.read_bits(1);                             // 142 data terminal
  bits.read_bits(3);                             // 143-145 spare
  bits.read_bits(1);                             // 146 assigned mode
  bits.read_bits(1);                             // 147 RAIM flag
  bits.read_bits(20);                            // 148-167 radio status
  // 1023 is "not available"; the rest are knots, kept here in tenths.
  message.sog = knots == 1023 ? 1023 : knots * 10;
  message.heading = 511;
  message.nav_status = 15;
  message.longitude = longitude_from_raw(raw_longitude);
  message.latitude = latitude_from_raw(raw_latitude);
  message.has_position = true;
  message.complete = true;
}

}  // namespace bv
