#pragma once
// The history's published forms: "--history-file" (JSON, for people and
// scripts) and "--metrics-file" (the Prometheus text format, for
// node_exporter's textfile collector). Both are built from the same status
// and history, once a minute, outside the byte path.
#include <ctime>
#include <memory>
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

// The history document built again from the one before: a closed minute,
// hour or day never changes, so each column keeps the text of its closed
// periods and only the open period, the outline and the ranges are written
// afresh. Each closed period's counts are kept beside its text and compared
// at each build, so that whatever changed one after all (a clock set back, a
// report that confirmed a range in the hour before) is written again from
// there on. The bytes are those of format_history_document, and with
// public_view those of public_history_document of them.
class HistoryDocumentBuilder {
 public:
  HistoryDocumentBuilder();
  ~HistoryDocumentBuilder();
  HistoryDocumentBuilder(const HistoryDocumentBuilder&) = delete;
  HistoryDocumentBuilder& operator=(const HistoryDocumentBuilder&) = delete;

  std::string build(const ReceptionHistory& history, const StationPosition& position,
                    const char* version, std::time_t now, bool public_view = false);

  struct Columns;

 private:
  std::unique_ptr<Columns> minutes_;
  std::unique_ptr<Columns> hours_;
  std::unique_ptr<Columns> days_;
  std::size_t last_size_ = 0;
};

// What the metrics are read from: the records that own the facts.
struct MetricsSources {
  const ReceptionStats& reception;
  const UploadCounters& uploads;
  std::uint64_t input_bytes;  // read since start-up
  bool input_open;
  const VesselRows& table;
  const StationPosition& position;
  const Forwarder* forwarder;        // null: no forwarding
  const Forwarder* json_forwarder = nullptr;  // the decoded messages' destinations, after those
  const ReceptionHistory* history;   // null: none is kept
};

// The metrics: counters since start-up (plus what earlier runs counted, as
// the history's state file carried it) and gauges. Described in
// bvuploader(1), section METRICS FILE.
std::string format_metrics(const MetricsSources& sources);

// The farthest range over the last 24 hours, any class and sector; negative
// when there is none (no position, or nothing placed yet).
double range_nm_max(const ReceptionHistory& history, std::int64_t seconds);

}  // namespace bv
