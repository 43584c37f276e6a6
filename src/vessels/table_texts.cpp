#include "vessels/table_texts.h"

#include <cstdio>
#include <cstring>

namespace bv {

void write_mmsi_name(std::int32_t mmsi, char (&name)[kNameLength + 1]) {
  char text[32];
  std::snprintf(text, sizeof text, "%09d           ", static_cast<int>(mmsi));
  const std::size_t length = strnlen(text, kNameLength);
  std::memcpy(name, text, length);
  name[length] = '\0';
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
