#pragma once
// "--status-file=PATH": the station's state as one JSON document, for
// monitoring scripts and people. The file is replaced whole each time (written
// to a new file beside it, then renamed over PATH), so a reader finds either the
// previous document or the new one, never a mixture or a part; the fields are
// described in bvuploader(1), section STATUS FILE.
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ais/reception_stats.h"
#include "forward/forwarder.h"
#include "report/counters.h"
#include "report/json_document.h"
#include "report/station_position.h"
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

// The input's part: its facts as the input and what it has brought give them.
// A time of 0 means "none" and a null text "not known"; both become null.
struct InputPart {
  const char* source = nullptr;  // device path or the --input text
  const char* state = nullptr;   // "open", "lost" or "waiting"
  std::time_t lost_since = 0;    // 0 while the input is open
  std::time_t last_valid_sentence = 0;
  std::uint64_t bytes = 0;  // bytes read since start-up
  // "ok", "no valid sentence for 2 minutes", "no data for 10 minutes" or
  // "fading: N% of the usual for this hour"; null: not judged.
  const char* health = nullptr;
};

// The status document, written part by part, each from the record that owns
// its facts, in the document's order: health, input, reception, upload, the
// forwarding destinations (the "forward" array only when there are any), the
// roster's push (only with --push), the stations. Texts are cut to kStatusTextLimit.
class StatusDocument {
 public:
  // "version", "written" (now), "expires" (expiry, or for 0 now plus
  // kStatusFileStaleSeconds) and "started"; a time of 0 becomes null.
  StatusDocument(const char* version, std::time_t started, std::time_t now, std::time_t expiry = 0);

  // The judge's levels and reasons.
  void put_health(const StationHealth& health);
  void put_input(const InputPart& input);
  // The reception counters.
  void put_reception(const ReceptionStats& reception);
  // The uploads' destination ("host:port"), last cycles and counters.
  void put_upload(const UploadCounters& uploads, const char* destination);
  // One destination of "--forward" or "--listen", in the order of the
  // statistics line.
  void put_forward(const ForwardView& destination);
  // "--push": where the roster goes and how its cycles went.
  void put_push(const PushStatus& push);
  // The table: how many stations it holds, how many the next upload would
  // send, and each row, with what reported (null: every field counts as
  // reported, a table filled by hand); the distinct MMSIs heard since UTC
  // midnight (-1: no history kept, null); where the station stands, when known.
  void put_stations(const VesselRows& table, const std::array<FieldsReported, kTableRows>* reported,
                    std::int64_t vessels_today, const StationPosition& position);

  // JSON, one member to a line, plain ASCII (bytes from 0x80 up are read as
  // Latin-1).
  std::string publish() const;

 private:
  std::time_t now_;
  JsonDocument document_;
};

// A navigation status (0 to 15) in the words of the AIS standard's table;
// null for any other number.
const char* navigation_status_words(int status);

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
