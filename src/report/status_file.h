#pragma once
// "--status-file=PATH": the station's state as one JSON document, for
// monitoring scripts and people. The file is replaced whole each time (written
// to a new file beside it, then renamed over PATH), so a reader finds either the
// previous document or the new one, never a mixture or a part; the fields are
// described in bvuploader(1), section STATUS FILE.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ais/reception_stats.h"
#include "forward/forwarder.h"
#include "report/station_health.h"
#include "vessels/vessels.h"

namespace bv {

// The loop rewrites the file this often, and after every upload.
inline constexpr std::int64_t kStatusFileIntervalMs = 10 * 1000;
// A document missing three rewrites in a row is stale: the default expiry.
inline constexpr std::time_t kStatusFileStaleSeconds = 3 * kStatusFileIntervalMs / 1000;
// Texts the station passes in (version, input, destination, states) are cut to
// this many bytes, so the document has a bound.
inline constexpr std::size_t kStatusTextLimit = 255;

// "--push": where the roster goes, and how its cycles went.
struct PushStatus {
  const char* url = nullptr;  // null: no push
  std::time_t last_attempt = 0;
  const char* last_result = nullptr;  // "ok", "rejected" or "failed"; null before the first
  int last_http_status = 0;           // 0: no status line
  char last_error[160] = "";          // why the last cycle that did not succeed did not
  std::time_t last_error_at = 0;
  int ok = 0;
  int failed = 0;  // rejected or failed
};

// What the station knows about itself, filled by its owner before each write.
// Plain data: pointers to texts the owner keeps, counters copied in. A time of
// 0 means "none" and a null text means "not known"; both become null.
struct StationStatus {
  const char* version = nullptr;
  std::time_t started = 0;  // wall clock at start-up

  const char* input = nullptr;        // device path or the --input text
  const char* input_state = nullptr;  // "open", "lost" or "waiting"
  std::time_t input_lost_since = 0;   // 0 while the input is open
  std::time_t last_valid_sentence = 0;
  std::uint64_t input_bytes = 0;       // bytes read since start-up
  // "ok", "no valid sentence for 2 minutes", "no data for 10 minutes" or
  // "fading: N% of the usual for this hour"; null: not judged.
  const char* input_health = nullptr;

  // The counters of --stats.
  std::uint64_t sentences = 0;
  std::uint64_t dropped_checksum = 0;
  std::uint64_t dropped_framing = 0;
  std::uint64_t dropped_fragment = 0;
  std::uint64_t dropped_short = 0;  // messages too short for their layout
  std::uint64_t messages_by_type[6] = {};  // [1] to [5]; [0] unused
  std::uint64_t messages_other = 0;

  int stations_in_table = 0;
  int stations_fresh = 0;  // those the next upload would send
  // The table's fields reported row by row; null: every field counts as
  // reported (a table filled by hand).
  const std::array<FieldsReported, kTableRows>* fields_reported = nullptr;
  // Distinct MMSIs heard since UTC midnight; -1 when no history is kept (null).
  std::int64_t vessels_today = -1;

  // Where the station stands, when known (1/100000 degree), and whence:
  // "option", "receiver GPS sentence" or "own-ship report".
  bool position_known = false;
  int station_latitude = 0;
  int station_longitude = 0;
  const char* position_source = nullptr;

  const char* upload_destination = nullptr;  // "host:port"
  std::time_t last_upload = 0;
  // "complete", "rejected", "failed", "nothing to send" or "none"
  const char* last_upload_result = nullptr;
  // The last cycle's end in the console's words ("cannot connect : Connection
  // refused"), and the stations it had to send.
  const char* last_upload_reason = nullptr;
  int last_upload_stations = 0;
  std::time_t last_complete_upload = 0;  // 0: none yet
  int last_complete_stations = 0;
  int last_http_status = 0;                  // 0: no reply read
  int uploads_ok = 0;
  int uploads_rejected = 0;
  int uploads_failed = 0;

  // "--forward" and "--listen": each destination's counters, in the order
  // of the statistics line; the "forward" array appears only when there are any.
  ForwardView forward[kMaxForwardViews] = {};
  int forward_count = 0;
  const PushStatus* push = nullptr;  // null: no push

  // The judge's levels and reasons; null leaves "health" out.
  const StationHealth* health = nullptr;

  // After this a reader should take the document as stale; 0 gives the
  // document's own time plus kStatusFileStaleSeconds.
  std::time_t expiry = 0;
};

// Copies the reception counters of --stats into status.
void set_reception_counts(StationStatus& status, const ReceptionStats& reception);

// A navigation status (0 to 15) in the words of the AIS standard's table;
// null for any other number.
const char* navigation_status_words(int status);

// The document for status and table at wall-clock time now: JSON, one
// member to a line, plain ASCII (bytes from 0x80 up are read as Latin-1).
std::string format_status_document(const StationStatus& status, const VesselRows& table,
                                   std::time_t now);

// The status file of a running station.
class StatusFile {
 public:
  // path is copied; a null path, or one too long to fit PATH_MAX, leaves
  // every write failing with ENAMETOOLONG.
  explicit StatusFile(const char* path);
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;

  // Replaces the file with the document (replace_file). Returns 0, or an
  // errno value: ENAMETOOLONG for the path refused above, else what
  // replace_file gave. On a failure the file is left as it was.
  int write(const StationStatus& status, const VesselRows& table, std::time_t now);
  // The same with the document already made by format_status_document.
  int write_document(const std::string& document);
  // What the last write returned, so failures can be reported when they
  // start and when they end rather than every ten seconds.
  int last_error() const { return last_error_; }
  const char* path() const { return path_; }

 private:
  char path_[PATH_MAX] = "";
  bool path_fits_ = false;
  int last_error_ = 0;
};

}  // namespace bv
