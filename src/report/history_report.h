#pragma once
// The history's published forms: "--history-file" (JSON, for people and
// scripts) and "--metrics-file" (the Prometheus text format, for
// node_exporter's textfile collector). Both are built from the same status
// and history, once a minute, outside the byte path.
#include <ctime>
#include <string>

#include "report/reception_history.h"
#include "report/station_position.h"
#include "report/status_file.h"

namespace bv {

// Rewritten this often, and when the input ends.
inline constexpr std::int64_t kHistoryFileIntervalMs = 60 * 1000;

// The history document: the minute, hour and day series, the range per
// sector over the last 24 hours and 7 days, the usual hour and the fading
// warning. Described in bvuploader(1), section HISTORY FILE.
std::string format_history_document(const ReceptionHistory& history,
                                    const StationPosition& position, const char* version,
                                    std::time_t now);

// The metrics: counters since start-up (plus what earlier runs counted, as
// the history's state file carried it) and gauges, from status and history
// (null when none is kept). Described in bvuploader(1), section METRICS FILE.
std::string format_metrics(const StationStatus& status, const ReceptionHistory* history);

// The farthest range over the last 24 hours, any class and sector; negative
// when there is none (no position, or nothing placed yet).
double range_nm_max(const ReceptionHistory& history, std::int64_t seconds);

}  // namespace bv
