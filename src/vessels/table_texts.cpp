#include "vessels/table_texts.h"

#include <cstring>

namespace bv {

// Written digit by digit: a new row is made for most reports in a busy
// harbour, and snprintf cost as much as the rest of the commit. The "%09d"
// text is 9 to 11 characters, so the blanks after it always fill the name.
void write_mmsi_name(std::int32_t mmsi, char (&name)[kNameLength + 1]) {
  std::memset(name, ' ', kNameLength);
  name[kNameLength] = '\0';
  std::uint32_t magnitude =
      mmsi < 0 ? 0u - static_cast<std::uint32_t>(mmsi) : static_cast<std::uint32_t>(mmsi);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  // "%09d": the sign counts in the width, zeros fill between it and the digits.
  if (mmsi < 0) name[length++] = '-';
  for (int pad = 9 - length - count; pad > 0; --pad) name[length++] = '0';
  while (count > 0) name[length++] = digits[--count];
}

bool name_is_stand_in(const VesselRecord& row) {
  char unnamed[kNameLength + 1];
  write_mmsi_name(row.mmsi, unnamed);
  return std::memcmp(row.name, unnamed, sizeof unnamed) == 0;
}

bool call_sign_is_stand_in(const VesselRecord& row) {
  return std::memcmp(row.call_sign, kUnknownCallSign, sizeof kUnknownCallSign) == 0;
}

bool destination_is_stand_in(const VesselRecord& row) {
  return std::memcmp(row.destination, kUnknownDestination, sizeof kUnknownDestination) == 0;
}

int count_stations(const VesselRows& table) {
  int count = 0;
  for (const VesselRecord& row : table) {
    if (row.mmsi != 0) ++count;
  }
  return count;
}

int count_fresh_vessels(const VesselRows& table, int cutoff) {
  int count = 0;
  for (const VesselRecord& row : table) {
    if (row.mmsi == 0) break;
    if (heard_after(row, cutoff)) ++count;
  }
  return count;
}

}  // namespace bv
