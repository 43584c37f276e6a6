#include "report/status_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/error_text.h"
#include "common/replace_file.h"
#include "report/json_document.h"
#include "report/station_position.h"
#include "vessels/table_texts.h"

namespace bv {

namespace {

// A time as Unix seconds and as "YYYY-MM-DDThh:mm:ssZ"; 0 is none, both null.
void time_pair(JsonDocument& object, const char* name, const char* utc_name, std::time_t when) {
  object[name] = json_time_or_null(when);
  object[utc_name] = json_utc_or_null(when);
}

JsonDocument limited_text(const char* text) { return json_text_or_null(text, kStatusTextLimit); }

// A scaled field: null when NO_DATA or outside [low, high] (which leaves out
// AIS's own "not available" values just above each range).
JsonDocument scaled_or_null(std::int32_t value, std::int32_t low, std::int32_t high, int decimals) {
  if (value == NO_DATA || value < low || value > high) return nullptr;
  if (decimals == 0) return value;
  return value / std::pow(10.0, decimals);
}

// ---------------------------------------------------------------------------
// Vessel texts
// ---------------------------------------------------------------------------

// A row's text, without its trailing blanks; null when it is not carried: a
// text shorter than its field, or the table's stand-in.
template <std::size_t N>
JsonDocument vessel_text(const char (&text)[N], bool stand_in) {
  std::size_t length = strnlen(text, N);
  if (length != N - 1 || stand_in) return nullptr;
  while (length > 0 && text[length - 1] == ' ') --length;
  return json_bytes(text, length);
}

// Navigation status in the words of the AIS standard's table.
constexpr const char* kNavigationStatusWords[16] = {
    "under way using engine", "at anchor", "not under command", "restricted manoeuvrability",
    "constrained by her draught", "moored", "aground", "engaged in fishing", "under way sailing",
    "reserved for high-speed craft", "reserved for wing-in-ground craft",
    "towing astern", "pushing ahead or towing alongside", "reserved",
    "AIS-SART, MOB or EPIRB active", "not defined",
};

// A field no report carried: the row's 0 says nothing.
JsonDocument reported_or_null(const VesselRecord& row, FieldsReported reported, IntField field,
                              std::int32_t low, std::int32_t high, int decimals) {
  if ((reported & field_bit(field)) == 0) return nullptr;
  return scaled_or_null(row.*field, low, high, decimals);
}

JsonDocument vessel_row(const VesselRecord& row, FieldsReported reported,
                        const StationPosition& position) {
  JsonDocument object = JsonDocument::object();
  object["mmsi"] = row.mmsi;
  object["name"] = vessel_text(row.name, name_is_stand_in(row));
  object["call_sign"] = vessel_text(row.call_sign, call_sign_is_stand_in(row));
  // Type 0 is AIS's "not available".
  object["ship_type"] =
      row.ship_type == NO_DATA || row.ship_type == 0 ? JsonDocument(nullptr) : JsonDocument(row.ship_type);
  // The decoders keep no position at 0/0 (what a receiver without a fix
  // sends), so a row holding it has had none: a station heard only in static
  // data.
  const bool positioned = row.latitude != 0 || row.longitude != 0;
  const JsonDocument latitude = scaled_or_null(positioned ? row.latitude : NO_DATA, -9000000, 9000000, 5);
  const JsonDocument longitude =
      scaled_or_null(positioned ? row.longitude : NO_DATA, -18000000, 18000000, 5);
  object["latitude"] = latitude;
  object["longitude"] = longitude;
  // A base station reports neither motion, nor a ship type, nor a navigation
  // status: its report puts there only what the upload form needs.
  if (row.ais_class == kBaseStationClass) {
    reported &= static_cast<FieldsReported>(
        ~(field_bit(&VesselRecord::ship_type) | field_bit(&VesselRecord::nav_status)));
  }
  if ((reported & field_bit(&VesselRecord::ship_type)) == 0) object["ship_type"] = nullptr;
  const JsonDocument navigation_status =
      reported_or_null(row, reported, &VesselRecord::nav_status, 0, 15, 0);
  object["navigation_status"] = navigation_status;
  object["navigation_status_text"] =
      navigation_status.is_null() ? JsonDocument(nullptr)
                                  : JsonDocument(navigation_status_words(row.nav_status));
  object["speed"] = reported_or_null(row, reported, &VesselRecord::sog, 0, 1022, 1);
  object["course"] = reported_or_null(row, reported, &VesselRecord::cog, 0, 3599, 1);
  object["heading"] = reported_or_null(row, reported, &VesselRecord::heading, 0, 359, 0);
  object["destination"] = vessel_text(row.destination, destination_is_stand_in(row));
  time_pair(object, "last_heard", "last_heard_utc", row.last_heard);
  // Only when the station's own position is known.
  if (position.known()) {
    if (latitude.is_null() || longitude.is_null()) {
      object["distance_nm"] = nullptr;
      object["bearing"] = nullptr;
    } else {
      const DistanceBearing seen = distance_and_bearing(
          position.point(), {row.latitude, row.longitude});
      object["distance_nm"] = std::round(seen.nautical_miles * 100) / 100;
      object["bearing"] = std::round(seen.bearing * 10) / 10;
    }
  }
  return object;
}

JsonDocument health_member(const StationHealth& health) {
  JsonDocument object = JsonDocument::object();
  object["level"] = health_level_name(health.level());
  object["reason"] = limited_text(health.reason());
  time_pair(object, "since", "since_utc", health.since());
  JsonDocument parts = JsonDocument::array();
  for (int i = 0; i < health.part_count(); ++i) {
    const HealthPart& part = health.part(i);
    JsonDocument entry = JsonDocument::object();
    entry["part"] = part.part;
    entry["name"] = limited_text(part.name);
    entry["level"] = health_level_name(part.level);
    entry["reason"] = limited_text(part.reason);
    time_pair(entry, "since", "since_utc", part.since);
    parts.push_back(std::move(entry));
  }
  object["parts"] = std::move(parts);
  return object;
}

// The counters of group, each where its row puts it in the group's object.
void put_counters(JsonDocument& object, CounterGroup group,
                  const CounterValues<std::uint64_t>& counts) {
  for (const CounterField& field : kCounterFields) {
    if (field.group != group) continue;
    JsonDocument& into = field.status_in != nullptr ? object[field.status_in] : object;
    into[field.status_key] = counts[field.id];
  }
}

}  // namespace

const char* navigation_status_words(int status) {
  return status >= 0 && status <= 15 ? kNavigationStatusWords[status] : nullptr;
}

StatusDocument::StatusDocument(const char* version, std::time_t started, std::time_t now,
                               std::time_t expiry)
    : now_(now), document_(JsonDocument::object()) {
  document_["version"] = limited_text(version);
  time_pair(document_, "written", "written_utc", now);
  time_pair(document_, "expires", "expires_utc", expiry != 0 ? expiry : now + kStatusFileStaleSeconds);
  time_pair(document_, "started", "started_utc", started);
}

void StatusDocument::put_health(const StationHealth& health) {
  document_["health"] = health_member(health);
}

void StatusDocument::put_input(const InputPart& part) {
  JsonDocument input = JsonDocument::object();
  input["source"] = limited_text(part.source);
  input["state"] = limited_text(part.state);
  time_pair(input, "lost_since", "lost_since_utc", part.lost_since);
  time_pair(input, "last_valid_sentence", "last_valid_sentence_utc", part.last_valid_sentence);
  input["bytes"] = part.bytes;
  input["health"] = limited_text(part.health);
  document_["input"] = std::move(input);
}

void StatusDocument::put_reception(const ReceptionStats& reception) {
  const UploadCounters none{};
  JsonDocument counters = JsonDocument::object();
  put_counters(counters, CounterGroup::reception, read_live_counters({reception, none}));
  document_["reception"] = std::move(counters);
}

void StatusDocument::put_upload(const UploadCounters& uploads, const char* destination) {
  JsonDocument upload = JsonDocument::object();
  upload["destination"] = limited_text(destination);
  time_pair(upload, "last", "last_utc", uploads.last_cycle);
  upload["last_result"] = limited_text(uploads.last_result != nullptr ? uploads.last_result : "none");
  upload["last_reason"] = uploads.last_result != nullptr ? limited_text(uploads.last_words)
                                                         : JsonDocument(nullptr);
  upload["last_stations"] =
      uploads.last_cycle == 0 ? JsonDocument(nullptr) : JsonDocument(uploads.last_cycle_stations);
  time_pair(upload, "last_complete", "last_complete_utc", uploads.last_success);
  upload["last_complete_stations"] =
      uploads.last_success == 0 ? JsonDocument(nullptr) : JsonDocument(uploads.last_success_stations);
  upload["last_http_status"] =
      uploads.last_http_status == 0 ? JsonDocument(nullptr) : JsonDocument(uploads.last_http_status);
  const ReceptionStats none{};
  put_counters(upload, CounterGroup::upload, read_live_counters({none, uploads}));
  document_["upload"] = std::move(upload);
}

void StatusDocument::put_forward(const ForwardView& view) {
  JsonDocument entry = JsonDocument::object();
  entry["name"] = limited_text(view.name);
  entry["state"] = limited_text(view.state);
  entry["clients"] = view.clients == -1 ? JsonDocument(nullptr) : JsonDocument(view.clients);
  entry["sent"] = view.counters.sent;
  entry["dropped"] = view.counters.dropped;
  entry["errors"] = view.counters.errors;
  entry["last_error"] =
      view.last_error == 0 ? JsonDocument(nullptr) : limited_text(error_text(view.last_error));
  time_pair(entry, "last_error_at", "last_error_at_utc", view.last_error == 0 ? 0 : view.last_error_at);
  JsonDocument& forward = document_["forward"];
  if (!forward.is_array()) forward = JsonDocument::array();
  forward.push_back(std::move(entry));
}

void StatusDocument::put_push(const PushStatus& push) {
  if (push.url == nullptr) return;
  JsonDocument entry = JsonDocument::object();
  entry["url"] = limited_text(push.url);
  time_pair(entry, "last_attempt", "last_attempt_utc", push.last_attempt);
  entry["last_result"] = push.last_result == nullptr ? JsonDocument(nullptr) : JsonDocument(push.last_result);
  entry["last_http_status"] =
      push.last_http_status == 0 ? JsonDocument(nullptr) : JsonDocument(push.last_http_status);
  entry["last_error"] = push.last_error[0] == '\0' ? JsonDocument(nullptr) : limited_text(push.last_error);
  time_pair(entry, "last_error_at", "last_error_at_utc", push.last_error_at);
  entry["ok"] = push.ok;
  entry["failed"] = push.failed;
  document_["push"] = std::move(entry);
}

void StatusDocument::put_stations(const VesselRows& table,
                                  const std::array<FieldsReported, kTableRows>* reported,
                                  std::int64_t vessels_today, const StationPosition& position) {
  document_["stations_in_table"] = count_stations(table);
  document_["stations_fresh"] = count_fresh_vessels(table, static_cast<int>(now_) - kFreshSeconds);
  document_["vessels_today"] = vessels_today < 0 ? JsonDocument(nullptr) : JsonDocument(vessels_today);
  if (position.known()) {
    JsonDocument where = JsonDocument::object();
    where["latitude"] = position.point().latitude / 100000.0;
    where["longitude"] = position.point().longitude / 100000.0;
    where["source"] = limited_text(position_source_name(position.source()));
    document_["station_position"] = std::move(where);
  } else {
    document_["station_position"] = nullptr;
  }
  JsonDocument stations = JsonDocument::array();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].mmsi == 0) continue;
    const FieldsReported fields = reported != nullptr ? (*reported)[i] : FieldsReported(~0u);
    stations.push_back(vessel_row(table[i], fields, position));
  }
  document_["stations"] = std::move(stations);
}

std::string StatusDocument::publish() const { return publish_json(document_); }

StatusFile::StatusFile(const char* path) {
  if (path == nullptr) return;
  const std::size_t length = strnlen(path, sizeof path_);
  if (length < sizeof path_) {
    std::memcpy(path_, path, length + 1);
    path_fits_ = true;
  }
}

int StatusFile::write_document(const std::string& document) {
  if (!path_fits_) {
    last_error_ = ENAMETOOLONG;
    return last_error_;
  }
  last_error_ = replace_file(path_, document.data(), document.size());
  return last_error_;
}

}  // namespace bv
