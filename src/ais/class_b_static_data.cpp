#include "ais/class_b_static_data.h"

#include "ais/static_voyage_data.h"

namespace bv {

void decode_class_b_static_data(BitBuffer& bits, DecodedMessage& message) {
  message.station_class = StationClass::class_b;
  // The part number decides the layout, so its bits come first.
  if (bits.bit_count < 40) return;
  bits.read_position = 38;
  const int part = bits.read_bits(2);  // 38-39
  if (part > 1) {
    message.decoded = false;  // no such part: counted by type only
    return;
  }
  if (bits.bit_count < (part == 0 ? kClassBStaticPartABits : kClassBStaticPartBBits)) return;
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);                  // 6-7
  message.mmsi = bits.read_bits(30);                   // 8-37
  message.part_number = bits.read_bits(2);             // 38-39
  if (part == 0) {
    read_six_bit_text(bits, message.name, kNameLength);  // 40-159
    message.complete = true;
    return;
  }
  message.ship_type = bits.read_bits(8);               // 40-47
  bits.read_bits(18);                                  // 48-65 vendor
  bits.read_bits(4);                                   // 66-69 unit model
  bits.read_bits(20);                                  // 70-89 serial number
  read_six_bit_text(bits, message.call_sign, kCallSignLength);  // 90-131
  const Dimensions size = split_dimensions(bits.read_bits(30));  // 132-161
  bits.read_bits(6);                                   // 162-167 spare
  message.to_bow = size.to_bow;
  message.to_stern = size.to_stern;
  message.to_port = size.to_port;
  message.to_starboard = size.to_starboard;
  message.complete = true;
}

}  // namespace bv
