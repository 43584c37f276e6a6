#pragma once
// The table's own texts and counts: the stand-ins a row holds for texts its
// station has not sent yet, and the questions every report asks of the table.
#include <cstdint>

#include "vessels/vessels.h"

namespace bv {

// Stand-ins for texts a station has not sent: no decoder produces them, as
// six-bit text has no lower-case letters.
inline constexpr char kUnknownCallSign[] = "unknown";
inline constexpr char kUnknownDestination[] = "unknown             ";
inline constexpr char kUnknownEta[] = "unknown    ";
static_assert(sizeof kUnknownCallSign == kCallSignLength + 1);
static_assert(sizeof kUnknownDestination == kDestinationLength + 1);
static_assert(sizeof kUnknownEta == kEtaLength + 1);

// A station not yet named is called by its MMSI: "%09d" and eleven blanks,
// cut to the field.
void write_mmsi_name(std::int32_t mmsi, char (&name)[kNameLength + 1]);

// Whether a row's text is the table's stand-in rather than what its station sent.
bool name_is_stand_in(const VesselRecord& row);
bool call_sign_is_stand_in(const VesselRecord& row);
bool destination_is_stand_in(const VesselRecord& row);

// Rows holding a station.
int count_stations(const VesselRows& table);
// An upload sends the rows heard within the minute before its clock reading.
inline constexpr int kFreshSeconds = 60;
// Heard later than cutoff (Unix seconds, the cycle's clock reading less
// kFreshSeconds) and not after that clock reading: a time beyond it was
// stamped before the clock was set back, not within the last minute.
inline bool heard_after(const VesselRecord& row, int cutoff) {
  return row.last_heard > cutoff &&
         static_cast<long long>(row.last_heard) <= static_cast<long long>(cutoff) + kFreshSeconds;
}
// Occupied rows, scanned from row 0 to the first empty row, heard after cutoff.
int count_fresh_vessels(const VesselRows& table, int cutoff);

}  // namespace bv
