#pragma once
// A position counts toward the range only once a second report from the same
// station agrees with it: one bad fix within the range limit would otherwise
// hold a sector's record for a week. The last report of each station lately
// heard is kept in a table reserved at start-up, in sets of a few slots keyed
// by MMSI, the oldest of a set giving way to a station new to it; nothing
// allocates afterwards.
#include <cstdint>
#include <ctime>
#include <memory>

#include "report/station_position.h"

namespace bv {

// Two reports agree when the second lies within reach of the first: a vessel
// at this speed at most, a fixed station (a base station) within a small
// distance, both give or take a slack for the fix and the message's
// resolution.
inline constexpr double kVesselTopSpeedKnots = 100.0;
inline constexpr double kFixedStationDriftNm = 0.5;
inline constexpr double kSightingSlackNm = 0.1;
// A report older than this corroborates nothing: at the top speed the reach
// would grow too large to tell a bad fix from a voyage.
inline constexpr std::int64_t kSightingLifetimeSeconds = 15 * 60;
inline constexpr int kSightingSets = 256;
inline constexpr int kSightingWays = 8;

// One report as the range would count it.
struct Sighting {
  std::uint32_t mmsi = 0;   // 0: a free slot
  bool fixed = false;       // a base station: it does not move
  bool confirmed = false;   // a later report agreed with it (kept in the table only)
  std::uint8_t range_class = 0;
  std::uint8_t sector = 0;
  float nautical_miles = 0;  // from the station
  GeoPoint where{};
  std::int64_t heard = 0;
};

enum class SightingVerdict {
  first,                    // nothing recent to compare with: held until one agrees
  agrees,                   // it agrees with the last report, already counted
  agrees_with_unconfirmed,  // it agrees with a report held until now: both count
  contradicts_track,        // a station whose reports agreed so far: this one is set aside
  contradicts_unconfirmed,  // the report held is set aside, this one held instead
};

class RangeSightings {
 public:
  RangeSightings();
  // Judges report against the station's last one and keeps what is to be
  // compared with next. For agrees_with_unconfirmed and
  // contradicts_unconfirmed, earlier is the report that was held.
  SightingVerdict offer(const Sighting& report, Sighting& earlier);

 private:
  std::unique_ptr<Sighting[]> slots_;
};

}  // namespace bv
