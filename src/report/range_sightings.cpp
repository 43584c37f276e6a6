#include "report/range_sightings.h"

#include <cstdint>

namespace bv {

namespace {

bool within_reach(const Sighting& earlier, const Sighting& later) {
  const double apart = distance_and_bearing(earlier.where, later.where).nautical_miles;
  const double hours = static_cast<double>(later.heard - earlier.heard) / 3600.0;
  const double reach = later.fixed ? kFixedStationDriftNm : kVesselTopSpeedKnots * hours;
  return apart <= reach + kSightingSlackNm;
}

}  // namespace

RangeSightings::RangeSightings()
    : slots_(std::make_unique<Sighting[]>(static_cast<std::size_t>(kSightingSets) * kSightingWays)) {}

SightingVerdict RangeSightings::offer(const Sighting& report, Sighting& earlier) {
  static_assert((kSightingSets & (kSightingSets - 1)) == 0, "a power of two");
  const std::uint32_t set = ((report.mmsi * 2654435761u) >> 24) & (kSightingSets - 1);
  Sighting* ways = &slots_[static_cast<std::size_t>(set) * kSightingWays];
  Sighting* free = nullptr;
  for (int i = 0; i < kSightingWays; ++i) {
    Sighting& slot = ways[i];
    if (slot.mmsi == report.mmsi) {
      // A report from before a clock was set back, or too old, says nothing.
      const std::int64_t age = report.heard - slot.heard;
      if (age < 0 || age > kSightingLifetimeSeconds) break;
      if (within_reach(slot, report)) {
        const bool was_confirmed = slot.confirmed;
        earlier = slot;
        slot = report;
        slot.confirmed = true;
        return was_confirmed ? SightingVerdict::agrees : SightingVerdict::agrees_with_unconfirmed;
      }
      if (slot.confirmed) return SightingVerdict::contradicts_track;
      earlier = slot;
      slot = report;
      slot.confirmed = false;
      return SightingVerdict::contradicts_unconfirmed;
    }
  }
  // The station's own slot (stale), else a free one, else the oldest; one
  // heard after now (the clock set back) counts as oldest.
  for (int i = 0; i < kSightingWays && free == nullptr; ++i) {
    if (ways[i].mmsi == report.mmsi || ways[i].mmsi == 0) free = &ways[i];
  }
  if (free == nullptr) {
    free = &ways[0];
    auto age = [&](const Sighting& s) {
      return s.heard > report.heard ? INT64_MAX : report.heard - s.heard;
    };
    for (int i = 1; i < kSightingWays; ++i) {
      if (age(ways[i]) > age(*free)) free = &ways[i];
    }
  }
  *free = report;
  free->confirmed = false;
  return SightingVerdict::first;
}

}  // namespace bv
