#pragma once
// The roster's published form: "/roster.json" on the page's server and
// "--roster-file" (once a minute), both built outside the byte path.
// Described in bvuploader(1), section ROSTER, and docs/roster.schema.json.
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "report/roster.h"
#include "report/station_position.h"

namespace bv {

// Rewritten this often, and when the input ends.
inline constexpr std::int64_t kRosterFileIntervalMs = 60 * 1000;

// What the document says besides the roster itself.
struct RosterContext {
  const StationPosition* position = nullptr;
  // The MMSIs of the last upload form, in any order; empty for none.
  std::span<const std::int32_t> uploaded{};
  const char* version = "";
  std::time_t now = 0;
  // The first second of the day "stations_heard_today" counts from.
  std::time_t day_start = 0;
  // As a public page shows it (--web-public): the station's position rounded
  // as in the other documents, no distance or bearing.
  bool public_view = false;
};

// The stations, the latest heard first, each with its track oldest point
// first (only those of the last hour), on one line.
std::string format_roster_document(const Roster& roster, const RosterContext& context);

}  // namespace bv
