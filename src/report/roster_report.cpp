#include "report/roster_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

#include "report/public_view.h"
#include "report/status_file.h"

namespace bv {

namespace {

// The document is written straight into its text, not built as a JSON value
// first: with thousands of stations of 40 members and a track each, a value
// of ordered members costs several times more to build and to print. The
// numbers and texts come out as the other documents print them.
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }
  // An object's member name; its value follows.
  JsonText& member(const char* name) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    pending_value_ = true;
    return *this;
  }
  void null() { value_start(); out_ += "null"; }
  void boolean(bool value) { value_start(); out_ += value ? "true" : "false"; }
  void integer(std::int64_t value) {
    value_start();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  // The shortest form that reads back the same, with ".0" on a whole number.
  void number(double value) {
    value_start();
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) out_ += ".0";
  }
  // 1/100000 degree as plain decimal degrees, no more places than needed
  // (".0" on a whole number), in integer arithmetic: tracks have thousands.
  void degrees(std::int32_t value) {
    value_start();
    char digits[24];
    char* end = digits;
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    if (value < 0) *end++ = '-';
    end = std::to_chars(end, digits + sizeof digits, magnitude / 100000).ptr;
    *end++ = '.';
    std::uint32_t fraction = magnitude % 100000;
    int places = 5;
    while (places > 1 && fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    char* const start = end;
    end += places;
    for (char* p = end; p != start; fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    out_.append(digits, end);
  }
  // Bytes as Latin-1 characters, anything outside printable ASCII escaped.
  void text(const char* bytes, std::size_t length) {
    value_start();
    out_ += '"';
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == '"' || byte == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(byte);
      } else if (byte < 0x20 || byte >= 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out_ += escaped;
      } else {
        out_ += static_cast<char>(byte);
      }
    }
    out_ += '"';
  }
  void text_or_null(const char* text, std::size_t capacity) {
    const std::size_t length = strnlen(text, capacity);
    if (length == 0) {
      null();
    } else {
      this->text(text, length);
    }
  }
  void time_or_null(std::int64_t when) {
    if (when == 0) {
      null();
    } else {
      integer(when);
    }
  }
  // "YYYY-MM-DDThh:mm:ssZ", or null for 0 and years outside 0 to 9999.
  void utc_or_null(std::time_t when) {
    std::tm utc{};
    if (when == 0 || gmtime_r(&when, &utc) == nullptr || utc.tm_year < -1900 ||
        utc.tm_year > 9999 - 1900) {
      null();
      return;
    }
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    this->text(text, static_cast<std::size_t>(length));
  }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  // A value stands after its member's name, or as an element of an array.
  void value_start() {
    if (pending_value_) {
      pending_value_ = false;
    } else {
      separate();
    }
  }
  void open(char bracket) {
    value_start();
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool pending_value_ = false;
};

double degrees(std::int32_t value) { return value / 100000.0; }

void integer_when(JsonText& json, const RosterStation& s, std::uint16_t bit, std::int64_t value) {
  if ((s.known & bit) != 0) {
    json.integer(value);
  } else {
    json.null();
  }
}

void number_when(JsonText& json, const RosterStation& s, std::uint16_t bit, double value) {
  if ((s.known & bit) != 0) {
    json.number(value);
  } else {
    json.null();
  }
}

// Who the station is: its class, names, type, size and voyage.
void write_identity(JsonText& json, const RosterStation& s) {
  json.member("mmsi").integer(s.mmsi);
  const char* name_of_class = station_class_name(s.station_class);
  if (name_of_class != nullptr) {
    json.member("class").text(name_of_class, std::strlen(name_of_class));
  } else {
    json.member("class").null();
  }
  const bool aid = s.station_class == StationClass::aid_to_navigation;
  json.member("virtual_aid");
  if (aid && (s.known & kKnownVirtualFlag) != 0) {
    json.boolean(s.virtual_aid);
  } else {
    json.null();
  }
  json.member("name").text_or_null(s.name, sizeof s.name);
  json.member("call_sign").text_or_null(s.call_sign, sizeof s.call_sign);
  integer_when(json.member("imo"), s, kKnownImo, s.imo);
  // An aid to navigation's type is of another table than a ship's.
  integer_when(json.member("ship_type"), s, aid ? 0 : kKnownShipType, s.ship_type);
  integer_when(json.member("aid_type"), s, aid ? kKnownShipType : 0, s.ship_type);
  integer_when(json.member("to_bow"), s, kKnownDimensions, s.to_bow);
  integer_when(json.member("to_stern"), s, kKnownDimensions, s.to_stern);
  integer_when(json.member("to_port"), s, kKnownDimensions, s.to_port);
  integer_when(json.member("to_starboard"), s, kKnownDimensions, s.to_starboard);
  number_when(json.member("draught"), s, kKnownDraught, s.draught / 10.0);
  json.member("eta");
  if ((s.known & kKnownEta) != 0) {
    json.open_object();
    json.member("month").integer(s.eta_month);
    json.member("day").integer(s.eta_day);
    json.member("hour").integer(s.eta_hour);
    json.member("minute").integer(s.eta_minute);
    json.close_object();
  } else {
    json.null();
  }
  json.member("destination").text_or_null(s.destination, sizeof s.destination);
}

// Where it was last and how it moved.
void write_motion(JsonText& json, const RosterStation& s) {
  const bool placed = (s.known & kKnownPosition) != 0;
  if (placed) {
    json.member("latitude").degrees(s.latitude);
    json.member("longitude").degrees(s.longitude);
  } else {
    json.member("latitude").null();
    json.member("longitude").null();
  }
  json.member("position_time").time_or_null(placed ? s.position_time : 0);
  json.member("position_time_utc").utc_or_null(placed ? s.position_time : 0);
  number_when(json.member("speed"), s, kKnownSpeed, s.sog / 10.0);
  number_when(json.member("course"), s, kKnownCourse, s.cog / 10.0);
  integer_when(json.member("heading"), s, kKnownHeading, s.heading);
  integer_when(json.member("navigation_status"), s, kKnownNavStatus, s.nav_status);
  json.member("navigation_status_text");
  const char* words =
      (s.known & kKnownNavStatus) != 0 ? navigation_status_words(s.nav_status) : nullptr;
  if (words != nullptr) {
    json.text(words, std::strlen(words));
  } else {
    json.null();
  }
  integer_when(json.member("altitude"), s, kKnownAltitude, s.altitude);
}

// [seconds, latitude, longitude], the last hour only.
void write_track(JsonText& json, const RosterStation& s, std::time_t now) {
  json.member("track").open_array();
  for (int i = 0; i < s.track_count; ++i) {
    const TrackPoint& point = s.track_point(i);
    const std::int64_t when = s.first_heard + point.offset;
    if (when <= now - kTrackSeconds) continue;
    json.open_array();
    json.integer(when);
    json.degrees(point.latitude);
    json.degrees(point.longitude);
    json.close_array();
  }
  json.close_array();
}

void write_station(JsonText& json, const RosterStation& s, const RosterContext& context,
                   const std::vector<std::int32_t>& uploaded) {
  json.open_object();
  write_identity(json, s);
  write_motion(json, s);
  const bool placed = (s.known & kKnownPosition) != 0;
  json.member("messages").integer(s.messages);
  json.member("first_heard").time_or_null(s.first_heard);
  json.member("first_heard_utc").utc_or_null(s.first_heard);
  json.member("last_heard").time_or_null(s.last_heard);
  json.member("last_heard_utc").utc_or_null(s.last_heard);
  if (placed && !context.public_view && context.position != nullptr &&
      context.position->known()) {
    const DistanceBearing seen =
        distance_and_bearing(context.position->point(), {s.latitude, s.longitude});
    json.member("distance_nm").number(std::round(seen.nautical_miles * 100) / 100);
    json.member("bearing").number(std::round(seen.bearing * 10) / 10);
  } else {
    json.member("distance_nm").null();
    json.member("bearing").null();
  }
  json.member("in_last_upload")
      .boolean(std::binary_search(uploaded.begin(), uploaded.end(), s.mmsi));
  write_track(json, s, context.now);
  json.close_object();
}

}  // namespace

std::string format_roster_document(const Roster& roster, const RosterContext& context) {
  std::vector<std::int32_t> uploaded(context.uploaded.begin(), context.uploaded.end());
  std::sort(uploaded.begin(), uploaded.end());
  std::string out;
  // About what a station with a short track takes.
  out.reserve(1024 + static_cast<std::size_t>(roster.size()) * 900);
  JsonText json(out);
  json.open_object();
  json.member("version").text_or_null(context.version, kStatusTextLimit);
  json.member("written").time_or_null(context.now);
  json.member("written_utc").utc_or_null(context.now);
  const StationPosition* position = context.position;
  json.member("station_position");
  if (position != nullptr && position->known()) {
    double latitude = degrees(position->point().latitude);
    double longitude = degrees(position->point().longitude);
    if (context.public_view) {
      latitude = public_degrees(latitude);
      longitude = public_degrees(longitude);
    }
    json.open_object();
    json.member("latitude").number(latitude);
    json.member("longitude").number(longitude);
    json.close_object();
  } else {
    json.null();
  }
  json.member("capacity").integer(roster.capacity());
  json.member("stations_kept").integer(roster.size());
  json.member("stations_evicted").integer(static_cast<std::int64_t>(roster.evicted()));
  json.member("stations_heard_today").integer(roster.heard_since(context.day_start));
  json.member("last_upload_stations").integer(static_cast<std::int64_t>(uploaded.size()));
  json.member("stations").open_array();
  for (const RosterStation* s = roster.latest(); s != nullptr; s = roster.older_than(*s)) {
    write_station(json, *s, context, uploaded);
  }
  json.close_array();
  json.close_object();
  out += '\n';
  return out;
}

}  // namespace bv
