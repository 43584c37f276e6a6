#pragma once
// Positions as the position and base station reports carry them: raw values in
// 1/10000 minute, two's complement, converted to 1/100000 degree.
#include <cstdint>

namespace bv {

inline constexpr int kMaxLatitude = 9000000;    // 90 degrees in 1/100000 degree
inline constexpr int kMaxLongitude = 18000000;  // 180 degrees
inline constexpr int kMaxMmsi = 999999999;

// A 27-bit raw latitude: values above 90 degrees are the negative half.
constexpr int latitude_from_raw(int raw) {
  if (raw > 54000000) raw -= 134217728;  // 2^27
  return raw / 6;                         // truncates toward zero
}

// A 28-bit raw longitude: values above 180 degrees are the negative half.
constexpr int longitude_from_raw(int raw) {
  if (raw > 108000000) raw -= 268435456;  // 2^28
  return raw / 6;
}

// Both ends of each range are allowed; 0/0 is what an unset receiver sends.
// The "not available" codes (91 and 181 degrees) fall outside the ranges.
constexpr bool position_is_valid(int latitude, int longitude) {
  return latitude >= -kMaxLatitude && latitude <= kMaxLatitude && longitude >= -kMaxLongitude &&
         longitude <= kMaxLongitude && !(latitude == 0 && longitude == 0);
}

// One coordinate as the console prints it: "%d.%05d%c".
struct CoordinateText {
  int degrees;
  int fraction;  // 1/100000 degree
  char letter;
};

constexpr CoordinateText coordinate_text(int value, char positive, char negative) {
  const int magnitude = value < 0 ? -value : value;
  return {magnitude / 100000, magnitude % 100000, value < 0 ? negative : positive};
}

constexpr CoordinateText latitude_text(int latitude) {
  return coordinate_text(latitude, 'N', 'S');
}
constexpr CoordinateText longitude_text(int longitude) {
  return coordinate_text(longitude, 'E', 'W');
}

}  // namespace bv
