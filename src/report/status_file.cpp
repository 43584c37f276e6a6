#include "report/status_file.h"

#include "common/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bv {

namespace {

// ---------------------------------------------------------------------------
// The largest document
// ---------------------------------------------------------------------------

// A member: the comma before it, its quoted name, the colon and its value.
template <std::size_t N>
constexpr std::size_t member(const char (&)[N], std::size_t value_width) {
  return 1 + (N - 1) + 2 + 1 + value_width;
}
// A member on a line of its own.
template <std::size_t N>
constexpr std::size_t line(const char (&name)[N], std::size_t value_width) {
  return 1 + member(name, value_width);
}

constexpr std::size_t kInt32Width = 11;  // "-2147483648"
constexpr std::size_t kTextWidth = json_string_width(kStatusTextLimit);
// "\"2023-11-14T22:13:20Z\"": four-digit years only, anything else is null.
constexpr std::size_t kUtcWidth = 22;
// A time and its UTC text.
template <std::size_t N, std::size_t M>
constexpr std::size_t time_members(const char (&name)[N], const char (&utc_name)[M]) {
  return member(name, kJsonIntegerWidth) + member(utc_name, kUtcWidth);
}

constexpr std::size_t kLargestRow =
    1 /* line feed */ + 1 /* comma */ + 2 /* braces */ + member("mmsi", kInt32Width) +
    member("name", json_string_width(kNameLength)) +
    member("call_sign", json_string_width(kCallSignLength)) + member("ship_type", kInt32Width) +
    member("latitude", 9 /* -90.00000 */) + member("longitude", 10 /* -180.00000 */) +
    member("speed", 5 /* 102.2 */) + member("course", 5 /* 359.9 */) +
    member("heading", 3) + member("destination", json_string_width(kDestinationLength)) +
    time_members("last_heard", "last_heard_utc");

constexpr std::size_t kLargestForwardEntry =
    1 /* line feed */ + 1 /* comma */ + 2 /* braces */ + member("name", kTextWidth) +
    member("state", kTextWidth) + member("clients", kInt32Width) +
    member("sent", kJsonIntegerWidth) + member("dropped", kJsonIntegerWidth) +
    member("errors", kJsonIntegerWidth);

constexpr std::size_t kLargestHeader =
    2 /* braces */ + line("version", kTextWidth) + time_members("written", "written_utc") +
    time_members("expires", "expires_utc") + time_members("started", "started_utc") +
    line("input", 2) + member("source", kTextWidth) + member("state", kTextWidth) +
    time_members("lost_since", "lost_since_utc") +
    time_members("last_valid_sentence", "last_valid_sentence_utc") +
    line("reception", 2) + member("sentences", kJsonIntegerWidth) +
    member("dropped_checksum", kJsonIntegerWidth) + member("dropped_framing", kJsonIntegerWidth) +
    member("dropped_fragment", kJsonIntegerWidth) + member("messages", 2) +
    5 * member("type_N", kJsonIntegerWidth) + member("other", kJsonIntegerWidth) +
    line("upload", 2) + member("destination", kTextWidth) + time_members("last", "last_utc") +
    member("last_result", kTextWidth) + member("last_http_status", kInt32Width) +
    member("ok", kInt32Width) + member("rejected", kInt32Width) + member("failed", kInt32Width) +
    line("forward", 2) + (kMaxForwards + 1) * kLargestForwardEntry +
    line("stations_in_table", kInt32Width) + member("stations_fresh", kInt32Width) +
    line("stations", 2) + 1 /* line feed before the closing bracket */ + 1 /* final line feed */;

constexpr std::size_t kLargestDocument = kLargestHeader + kTableRows * kLargestRow;
static_assert(kLargestDocument <= kStatusDocumentCapacity,
              "the status document no longer fits the room StatusFile keeps");

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

// A text the station passed in, cut to kStatusTextLimit bytes; null for none.
void limited_text(JsonWriter& json, const char* name, const char* text) {
  json.key(name);
  if (text == nullptr) {
    json.null();
  } else {
    json.string(text, strnlen(text, kStatusTextLimit));
  }
}

// A time as Unix seconds and as "YYYY-MM-DDThh:mm:ssZ"; 0 is none, both null.
// A time outside the years 0 to 9999 has no UTC text.
void time_pair(JsonWriter& json, const char* name, const char* utc_name, std::time_t when) {
  json.key(name);
  if (when == 0) {
    json.null();
  } else {
    json.integer(when);
  }
  json.key(utc_name);
  std::tm utc{};
  if (when == 0 || gmtime_r(&when, &utc) == nullptr || utc.tm_year < -1900 ||
      utc.tm_year > 9999 - 1900) {
    json.null();
    return;
  }
  char text[kUtcWidth];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                   utc.tm_min, utc.tm_sec);
  json.string(text, static_cast<std::size_t>(length));
}

// An integer, null when it is `none`.
void integer_or_null(JsonWriter& json, const char* name, std::int64_t value, std::int64_t none) {
  json.key(name);
  if (value == none) {
    json.null();
  } else {
    json.integer(value);
  }
}

// A scaled field: null when NO_DATA or outside [low, high] (which leaves out
// AIS's own "not available" values just above each range).
void scaled_or_null(JsonWriter& json, const char* name, std::int32_t value, std::int32_t low,
                    std::int32_t high, int decimals) {
  json.key(name);
  if (value == NO_DATA || value < low || value > high) {
    json.null();
  } else {
    json.decimal(value, decimals);
  }
}

// ---------------------------------------------------------------------------
// Vessel texts
// ---------------------------------------------------------------------------

// The table's stand-ins for texts a station has not sent yet: no decoder can
// produce them, as six-bit text has no lower-case letters.
constexpr char kUnknownCallSign[] = "unknown";
constexpr char kUnknownDestination[] = "unknown             ";
static_assert(sizeof kUnknownCallSign == kCallSignLength + 1);
static_assert(sizeof kUnknownDestination == kDestinationLength + 1);

// A row's text, without its trailing blanks; null when it is not carried: a
// text shorter than its field, or the table's stand-in.
template <std::size_t N>
void vessel_text(JsonWriter& json, const char* name, const char (&text)[N], const char* stand_in) {
  json.key(name);
  std::size_t length = strnlen(text, N);
  if (length != N - 1 || (stand_in != nullptr && std::memcmp(text, stand_in, N - 1) == 0)) {
    json.null();
    return;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  json.string(text, length);
}

// A station not yet named is called by its MMSI: nine digits, eleven blanks.
void mmsi_stand_in(std::int32_t mmsi, char (&out)[kNameLength + 1]) {
  char text[32];
  std::snprintf(text, sizeof text, "%09d           ", static_cast<int>(mmsi));
  std::memcpy(out, text, kNameLength);
  out[kNameLength] = '\0';
}

void vessel_row(JsonWriter& json, const VesselRecord& row) {
  json.begin_object();
  json.key("mmsi");
  json.integer(row.mmsi);
  char unnamed[kNameLength + 1];
  mmsi_stand_in(row.mmsi, unnamed);
  vessel_text(json, "name", row.name, unnamed);
  vessel_text(json, "call_sign", row.call_sign, kUnknownCallSign);
  // Type 0 is AIS's "not available".
  json.key("ship_type");
  if (row.ship_type == NO_DATA || row.ship_type == 0) {
    json.null();
  } else {
    json.integer(row.ship_type);
  }
  // The decoders keep no position at 0/0 (what a receiver without a fix
  // sends), so a row holding it has had none: a station heard only in static
  // data.
  const bool positioned = row.latitude != 0 || row.longitude != 0;
  scaled_or_null(json, "latitude", positioned ? row.latitude : NO_DATA, -9000000, 9000000, 5);
  scaled_or_null(json, "longitude", positioned ? row.longitude : NO_DATA, -18000000, 18000000, 5);
  scaled_or_null(json, "speed", row.sog, 0, 1022, 1);
  scaled_or_null(json, "course", row.cog, 0, 3599, 1);
  scaled_or_null(json, "heading", row.heading, 0, 359, 0);
  vessel_text(json, "destination", row.destination, kUnknownDestination);
  time_pair(json, "last_heard", "last_heard_utc", row.last_heard);
  json.end_object();
}

// ---------------------------------------------------------------------------
// Replacing the file
// ---------------------------------------------------------------------------

}  // namespace

const std::size_t kStatusDocumentLargest = kLargestDocument;

void set_reception_counts(StationStatus& status, const ReceptionStats& reception) {
  status.sentences = reception.sentences_accepted;
  status.dropped_checksum = reception.dropped_checksum;
  status.dropped_framing = reception.dropped_framing;
  status.dropped_fragment = reception.dropped_fragment;
  for (int type = 1; type <= 5; ++type) {
    status.messages_by_type[type] = reception.messages_by_type[type];
  }
  status.messages_other = reception.messages_other();
}

std::size_t format_status_document(const StationStatus& status, const VesselRows& table,
                                   std::time_t now, char* out, std::size_t capacity) {
  JsonWriter json(out, capacity);
  json.begin_object();
  json.line_break();
  limited_text(json, "version", status.version);
  time_pair(json, "written", "written_utc", now);
  time_pair(json, "expires", "expires_utc",
            status.expiry != 0 ? status.expiry : now + kStatusFileStaleSeconds);
  time_pair(json, "started", "started_utc", status.started);

  json.line_break();
  json.key("input");
  json.begin_object();
  limited_text(json, "source", status.input);
  limited_text(json, "state", status.input_state);
  time_pair(json, "lost_since", "lost_since_utc", status.input_lost_since);
  time_pair(json, "last_valid_sentence", "last_valid_sentence_utc", status.last_valid_sentence);
  json.end_object();

  json.line_break();
  json.key("reception");
  json.begin_object();
  json.key("sentences");
  json.unsigned_integer(status.sentences);
  json.key("dropped_checksum");
  json.unsigned_integer(status.dropped_checksum);
  json.key("dropped_framing");
  json.unsigned_integer(status.dropped_framing);
  json.key("dropped_fragment");
  json.unsigned_integer(status.dropped_fragment);
  json.key("messages");
  json.begin_object();
  static constexpr const char* kTypeNames[] = {nullptr,  "type_1", "type_2",
                                               "type_3", "type_4", "type_5"};
  for (int type = 1; type <= 5; ++type) {
    json.key(kTypeNames[type]);
    json.unsigned_integer(status.messages_by_type[type]);
  }
  json.key("other");
  json.unsigned_integer(status.messages_other);
  json.end_object();
  json.end_object();

  json.line_break();
  json.key("upload");
  json.begin_object();
  limited_text(json, "destination", status.upload_destination);
  time_pair(json, "last", "last_utc", status.last_upload);
  limited_text(json, "last_result", status.last_upload_result);
  integer_or_null(json, "last_http_status", status.last_http_status, 0);
  json.key("ok");
  json.integer(status.uploads_ok);
  json.key("rejected");
  json.integer(status.uploads_rejected);
  json.key("failed");
  json.integer(status.uploads_failed);
  json.end_object();

  if (status.forward_count > 0) {
    json.line_break();
    json.key("forward");
    json.begin_array();
    for (int i = 0; i < status.forward_count; ++i) {
      const ForwardView& view = status.forward[i];
      json.line_break();
      json.begin_object();
      limited_text(json, "name", view.name);
      limited_text(json, "state", view.state);
      integer_or_null(json, "clients", view.clients, -1);
      json.key("sent");
      json.unsigned_integer(view.counters.sent);
      json.key("dropped");
      json.unsigned_integer(view.counters.dropped);
      json.key("errors");
      json.unsigned_integer(view.counters.errors);
      json.end_object();
    }
    json.end_array();
  }

  json.line_break();
  json.key("stations_in_table");
  json.integer(status.stations_in_table);
  json.key("stations_fresh");
  json.integer(status.stations_fresh);

  json.line_break();
  json.key("stations");
  json.begin_array();
  for (const VesselRecord& row : table) {
    if (row.mmsi == 0) continue;
    json.line_break();
    vessel_row(json, row);
  }
  json.line_break();
  json.end_array();
  json.end_object();
  json.line_break();
  return json.complete() ? json.size() : 0;
}

int write_status_file(const char* path, const StationStatus& status, const VesselRows& table,
                      std::time_t now, char* scratch, std::size_t scratch_size) {
  if (path == nullptr) return ENAMETOOLONG;
  const std::size_t length = format_status_document(status, table, now, scratch, scratch_size);
  if (length == 0) return ENOBUFS;
  return replace_file(path, scratch, length);
}

StatusFile::StatusFile(const char* path) {
  if (path == nullptr) return;
  const std::size_t length = strnlen(path, sizeof path_);
  if (length < sizeof path_) {
    std::memcpy(path_, path, length + 1);
    path_fits_ = true;
  }
}

int StatusFile::write(const StationStatus& status, const VesselRows& table, std::time_t now) {
  if (!path_fits_) {
    last_error_ = ENAMETOOLONG;
    return last_error_;
  }
  const std::size_t length = format_status_document(status, table, now, document_, sizeof document_);
  last_error_ = length == 0 ? ENOBUFS : replace_file(path_, document_, length);
  return last_error_;
}

}  // namespace bv
