#include "ais/class_b_position_report.h"

#include "ais/position.h"
#include "ais/static_voyage_data.h"

namespace bv {

namespace {

// Bits 6 to 138, the same in both types.
void read_position_part(BitBuffer& bits, DecodedMessage& message) {
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);            // 6-7
  message.mmsi = bits.read_bits(30);             // 8-37
  bits.read_bits(8);                             // 38-45 regional
  message.sog = bits.read_bits(10);              // 46-55
  bits.read_bits(1);                             // 56 position accuracy
  const int raw_longitude = bits.read_bits(28);  // 57-84
  const int raw_latitude = bits.read_bits(27);   // 85-111
  message.cog = bits.read_bits(12);              // 112-123
  message.heading = bits.read_bits(9);           // 124-132
  message.time_stamp = bits.read_bits(6);        // 133-138
  message.nav_status = 15;  // class B sends none
  message.longitude = longitude_from_raw(raw_longitude);
  message.latitude = latitude_from_raw(raw_latitude);
  message.has_position = true;
}

}  // namespace

void decode_class_b_position_report(BitBuffer& bits, DecodedMessage& message) {
  message.station_class = StationClass::class_b;
  if (bits.bit_count < kClassBPositionBits) return;
  read_position_part(bits, message);
  bits.read_bits(2);                             // 139-140 regional
  bits.read_bits(1);                             // 141 carrier sense unit
  bits.read_bits(1);                             // 142 display
  bits.read_bits(1);                             // 143 DSC
  bits.read_bits(1);                             // 144 band
  bits.read_bits(1);                             // 145 message 22
  bits.read_bits(1);                             // 146 assigned mode
  bits.read_bits(1);                             // 147 RAIM flag
  bits.read_bits(20);                            // 148-167 radio status
  message.complete = true;
}

void decode_class_b_extended_report(BitBuffer& bits, DecodedMessage& message) {
  message.station_class = StationClass::class_b;
  if (bits.bit_count < kClassBExtendedBits) return;
  read_position_part(bits, message);
  bits.read_bits(4);                                   // 139-142 regional
  read_six_bit_text(bits, message.name, kNameLength);  // 143-262
  message.ship_type = bits.read_bits(8);               // 263-270
  const Dimensions size = split_dimensions(bits.read_bits(30));  // 271-300
  message.fix_type = bits.read_bits(4);                // 301-304
  bits.read_bits(1);                                   // 305 RAIM flag
  bits.read_bits(1);                                   // 306 data terminal
  bits.read_bits(1);                                   // 307 assigned mode
  bits.read_bits(4);                                   // 308-311 spare
  message.to_bow = size.to_bow;
  message.to_stern = size.to_stern;
  message.to_port = size.to_port;
  message.to_starboard = size.to_starboard;
  message.complete = true;
}

}  // namespace bv
