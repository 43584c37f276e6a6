#pragma once
// One station's record, used both for the pending report a decoder fills and
// for each row of the vessel table.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace bv {

// An integer field holding NO_DATA is not carried by a report.
inline constexpr std::int32_t NO_DATA = -999;

inline constexpr int kNameLength = 20;
inline constexpr int kCallSignLength = 7;
inline constexpr int kDestinationLength = 20;
inline constexpr int kEtaLength = 11;

// The class of a row a base station report made; position reports make 'A'.
inline constexpr char kBaseStationClass = 'S';

// A plain record with no pointers: all-zero bytes is an empty table row.
struct VesselRecord {
  std::int32_t mmsi;
  char name[kNameLength + 1];
  char call_sign[kCallSignLength + 1];
  std::int32_t nav_status;
  std::int32_t ship_type;
  char destination[kDestinationLength + 1];
  char eta[kEtaLength + 1];
  std::int32_t latitude;   // 1/100000 degree, north positive
  std::int32_t longitude;  // 1/100000 degree, east positive
  std::int32_t sog;        // 0.1 knot
  std::int32_t cog;        // 0.1 degree
  std::int32_t heading;    // degrees
  std::int32_t draught;    // 0.1 metre
  std::int32_t length;     // metres, bow + stern
  std::int32_t dim_to_bow;
  std::int32_t beam;  // metres, port + starboard
  std::int32_t dim_to_port;
  std::int32_t last_heard;  // Unix seconds; 0 = not carried
  std::int32_t imo;
  std::int32_t rate_of_turn;
  char ais_class;  // 'A', 'S', or a blank
};

// The fourteen integer fields that follow the same carried/not-carried rule.
// nav_status is first: only it has a default other than 0 for a new row.
using IntField = std::int32_t VesselRecord::*;
inline constexpr IntField kIntFields[] = {
    &VesselRecord::nav_status, &VesselRecord::ship_type,  &VesselRecord::latitude,
    &VesselRecord::longitude,  &VesselRecord::sog,        &VesselRecord::cog,
    &VesselRecord::heading,    &VesselRecord::draught,    &VesselRecord::length,
    &VesselRecord::dim_to_bow, &VesselRecord::beam,       &VesselRecord::dim_to_port,
    &VesselRecord::imo,        &VesselRecord::rate_of_turn,
};

// Which integer fields some report carried since a row was written: a row
// holds 0 in a field never reported (what the upload form sends), and this
// tells that 0 from a reported one. Bit i stands for kIntFields[i].
using FieldsReported = std::uint16_t;

constexpr FieldsReported field_bit(IntField field) {
  for (std::size_t i = 0; i < std::size(kIntFields); ++i) {
    if (kIntFields[i] == field) return static_cast<FieldsReported>(1u << i);
  }
  return 0;
}

}  // namespace bv
