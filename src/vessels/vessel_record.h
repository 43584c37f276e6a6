#pragma once
// One station's record, used both for the pending report a decoder fills and
// for each row of the vessel table.
#include <cstdint>

namespace bv {

// An integer field holding NO_DATA is not carried by a report.
inline constexpr std::int32_t NO_DATA = -999;

inline constexpr int kNameLength = 20;
inline constexpr int kCallSignLength = 7;
inline constexpr int kDestinationLength = 20;
inline constexpr int kEtaLength = 11;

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

}  // namespace bv
