#include "report/roster_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "report/json_document.h"
#include "report/status_file.h"

namespace bv {

namespace {

const char* class_name(StationClass station_class) {
  switch (station_class) {
    case StationClass::class_a:
      return "A";
    case StationClass::class_b:
      return "B";
    case StationClass::base_station:
      return "base_station";
    case StationClass::aid_to_navigation:
      return "aid_to_navigation";
    case StationClass::sar_aircraft:
      return "sar_aircraft";
    case StationClass::none:
      break;
  }
  return nullptr;
}

JsonDocument text_or_null(const char* text, std::size_t capacity) {
  const std::size_t length = strnlen(text, capacity);
  if (length == 0) return nullptr;
  return json_bytes(text, length);
}

JsonDocument when_known(const RosterStation& station, std::uint16_t bit, JsonDocument value) {
  return (station.known & bit) != 0 ? std::move(value) : JsonDocument(nullptr);
}

double degrees(std::int32_t value) { return value / 100000.0; }

JsonDocument station_entry(const RosterStation& s, const RosterContext& context,
                           const std::vector<std::int32_t>& uploaded) {
  JsonDocument entry = JsonDocument::object();
  entry["mmsi"] = s.mmsi;
  const char* name_of_class = class_name(s.station_class);
  entry["class"] = name_of_class != nullptr ? JsonDocument(name_of_class) : JsonDocument(nullptr);
  const bool aid = s.station_class == StationClass::aid_to_navigation;
  entry["virtual_aid"] = aid ? when_known(s, kKnownVirtualFlag, s.virtual_aid) : nullptr;
  entry["name"] = text_or_null(s.name, sizeof s.name);
  entry["call_sign"] = text_or_null(s.call_sign, sizeof s.call_sign);
  entry["imo"] = when_known(s, kKnownImo, s.imo);
  // An aid to navigation's type is of another table than a ship's.
  entry["ship_type"] = aid ? nullptr : when_known(s, kKnownShipType, s.ship_type);
  entry["aid_type"] = aid ? when_known(s, kKnownShipType, s.ship_type) : nullptr;
  const bool sized = (s.known & kKnownDimensions) != 0;
  entry["to_bow"] = sized ? JsonDocument(s.to_bow) : nullptr;
  entry["to_stern"] = sized ? JsonDocument(s.to_stern) : nullptr;
  entry["to_port"] = sized ? JsonDocument(s.to_port) : nullptr;
  entry["to_starboard"] = sized ? JsonDocument(s.to_starboard) : nullptr;
  entry["draught"] = when_known(s, kKnownDraught, s.draught / 10.0);
  if ((s.known & kKnownEta) != 0) {
    JsonDocument eta = JsonDocument::object();
    eta["month"] = s.eta_month;
    eta["day"] = s.eta_day;
    eta["hour"] = s.eta_hour;
    eta["minute"] = s.eta_minute;
    entry["eta"] = std::move(eta);
  } else {
    entry["eta"] = nullptr;
  }
  entry["destination"] = text_or_null(s.destination, sizeof s.destination);
  const bool placed = (s.known & kKnownPosition) != 0;
  entry["latitude"] = placed ? JsonDocument(degrees(s.latitude)) : nullptr;
  entry["longitude"] = placed ? JsonDocument(degrees(s.longitude)) : nullptr;
  entry["position_time"] = placed ? json_time_or_null(s.position_time) : nullptr;
  entry["position_time_utc"] = placed ? json_utc_or_null(s.position_time) : nullptr;
  entry["speed"] = when_known(s, kKnownSpeed, s.sog / 10.0);
  entry["course"] = when_known(s, kKnownCourse, s.cog / 10.0);
  entry["heading"] = when_known(s, kKnownHeading, s.heading);
  const bool status = (s.known & kKnownNavStatus) != 0;
  entry["navigation_status"] = status ? JsonDocument(s.nav_status) : nullptr;
  entry["navigation_status_text"] =
      status ? JsonDocument(navigation_status_words(s.nav_status)) : nullptr;
  entry["altitude"] = when_known(s, kKnownAltitude, s.altitude);
  entry["messages"] = s.messages;
  entry["first_heard"] = json_time_or_null(s.first_heard);
  entry["first_heard_utc"] = json_utc_or_null(s.first_heard);
  entry["last_heard"] = json_time_or_null(s.last_heard);
  entry["last_heard_utc"] = json_utc_or_null(s.last_heard);
  if (placed && context.position != nullptr && context.position->known()) {
    const DistanceBearing seen =
        distance_and_bearing(context.position->point(), {s.latitude, s.longitude});
    entry["distance_nm"] = std::round(seen.nautical_miles * 100) / 100;
    entry["bearing"] = std::round(seen.bearing * 10) / 10;
  } else {
    entry["distance_nm"] = nullptr;
    entry["bearing"] = nullptr;
  }
  entry["in_last_upload"] = std::binary_search(uploaded.begin(), uploaded.end(), s.mmsi);
  // [seconds, latitude, longitude], the last hour only.
  JsonDocument track = JsonDocument::array();
  for (int i = 0; i < s.track_count; ++i) {
    const TrackPoint& point = s.track_point(i);
    const std::int64_t when = s.first_heard + point.offset;
    if (when <= context.now - kTrackSeconds) continue;
    track.push_back({when, degrees(point.latitude), degrees(point.longitude)});
  }
  entry["track"] = std::move(track);
  return entry;
}

}  // namespace

std::string format_roster_document(const Roster& roster, const RosterContext& context) {
  std::vector<std::int32_t> uploaded(context.uploaded.begin(), context.uploaded.end());
  std::sort(uploaded.begin(), uploaded.end());
  JsonDocument document = JsonDocument::object();
  document["version"] = json_text_or_null(context.version, kStatusTextLimit);
  document["written"] = json_time_or_null(context.now);
  document["written_utc"] = json_utc_or_null(context.now);
  const StationPosition* position = context.position;
  if (position != nullptr && position->known()) {
    JsonDocument where = JsonDocument::object();
    where["latitude"] = degrees(position->point().latitude);
    where["longitude"] = degrees(position->point().longitude);
    document["station_position"] = std::move(where);
  } else {
    document["station_position"] = nullptr;
  }
  document["capacity"] = roster.capacity();
  document["stations_kept"] = roster.size();
  document["stations_evicted"] = roster.evicted();
  document["stations_heard_today"] = roster.heard_since(context.day_start);
  document["last_upload_stations"] = uploaded.size();
  JsonDocument stations = JsonDocument::array();
  for (const RosterStation* s = roster.latest(); s != nullptr; s = roster.older_than(*s)) {
    stations.push_back(station_entry(*s, context, uploaded));
  }
  document["stations"] = std::move(stations);
  return publish_json(document, true);
}

}  // namespace bv
