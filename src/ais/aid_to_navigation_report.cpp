#include "ais/aid_to_navigation_report.h"

#include "ais/position.h"
#include "ais/static_voyage_data.h"

namespace bv {

void decode_aid_to_navigation_report(BitBuffer& bits, DecodedMessage& message) {
  message.station_class = StationClass::aid_to_navigation;
  if (bits.bit_count < kAidToNavigationBits) return;
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);                  // 6-7
  message.mmsi = bits.read_bits(30);                   // 8-37
  message.ship_type = bits.read_bits(5);               // 38-42 aid type
  read_six_bit_text(bits, message.name, kNameLength);  // 43-162
  bits.read_bits(1);                                   // 163 position accuracy
  const int raw_longitude = bits.read_bits(28);        // 164-191
  const int raw_latitude = bits.read_bits(27);         // 192-218
  const Dimensions size = split_dimensions(bits.read_bits(30));  // 219-248
  message.fix_type = bits.read_bits(4);                // 249-252
  message.time_stamp = bits.read_bits(6);              // 253-258
  bits.read_bits(1);                                   // 259 off position
  bits.read_bits(8);                                   // 260-267 regional
  bits.read_bits(1);                                   // 268 RAIM flag
  message.virtual_aid = bits.read_bits(1) == 1;        // 269
  bits.read_bits(1);                                   // 270 assigned mode
  bits.read_bits(1);                                   // 271 spare
  // 272 on: the name's extension, whole characters only, then spare bits.
  int extension = (bits.bit_count - kAidToNavigationBits) / 6;
  if (extension > kAidNameLength - kNameLength) extension = kAidNameLength - kNameLength;
  read_six_bit_text(bits, message.name + kNameLength, extension);
  message.to_bow = size.to_bow;
  message.to_stern = size.to_stern;
  message.to_port = size.to_port;
  message.to_starboard = size.to_starboard;
  message.longitude = longitude_from_raw(raw_longitude);
  message.latitude = latitude_from_raw(raw_latitude);
  message.has_position = true;
  message.complete = true;
}

}  // namespace bv
