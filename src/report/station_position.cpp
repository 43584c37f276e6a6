#include "report/station_position.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ais/position.h"

namespace bv {

namespace {

constexpr double kEarthRadiusNm = 6371008.8 / 1852.0;  // mean radius
constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerUnit = kPi / 180.0 / 100000.0;  // per 1/100000 degree

// Digits with at most one point ("4807.038"); false for anything else or nothing.
bool read_unsigned_decimal(const char* text, int length, double& value) {
  double whole = 0;
  double scale = 1;
  bool point = false;
  int digits = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (point) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
      ++digits;
    } else {
      return false;
    }
  }
  value = whole;
  return digits > 0;
}

// The same with an optional leading minus.
bool read_signed_decimal(const char* text, int length, double& value) {
  const bool negative = length > 0 && text[0] == '-';
  if (negative) ++text, --length;
  if (!read_unsigned_decimal(text, length, value)) return false;
  if (negative) value = -value;
  return true;
}

// "ddmm.mmmm" (or "dddmm.mmmm") and its hemisphere letter, to 1/100000 degree.
bool read_nmea_coordinate(const char* text, int length, char hemisphere, char positive,
                          char negative, int limit, int& out) {
  double value = 0;
  if (!read_unsigned_decimal(text, length, value)) return false;
  if (hemisphere != positive && hemisphere != negative) return false;
  const double degrees = std::floor(value / 100);
  const double minutes = value - degrees * 100;
  if (minutes >= 60) return false;
  double result = std::round((degrees + minutes / 60) * 100000);
  if (result > limit) return false;
  if (hemisphere == negative) result = -result;
  out = static_cast<int>(result);
  return true;
}

struct Fields {
  static constexpr int kMost = 8;
  const char* start[kMost] = {};
  int length[kMost] = {};
  int count = 0;
};

// The comma-separated fields of text[0, length), the first kMost of them.
Fields split_fields(const char* text, int length) {
  Fields fields;
  int begin = 0;
  for (int i = 0; i <= length && fields.count < Fields::kMost; ++i) {
    if (i == length || text[i] == ',') {
      fields.start[fields.count] = text + begin;
      fields.length[fields.count] = i - begin;
      ++fields.count;
      begin = i + 1;
    }
  }
  return fields;
}

char single_letter(const Fields& fields, int index) {
  return fields.length[index] == 1 ? fields.start[index][0] : '\0';
}

}  // namespace

const char* position_source_name(PositionSource source) {
  switch (source) {
    case PositionSource::option:
      return "option";
    case PositionSource::gps_sentence:
      return "receiver GPS sentence";
    case PositionSource::own_ship_report:
      return "own-ship report";
    case PositionSource::none:
      break;
  }
  return nullptr;
}

bool parse_station_position(const char* text, GeoPoint& point) {
  if (text == nullptr) return false;
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  double latitude = 0;
  double longitude = 0;
  if (!read_signed_decimal(text, static_cast<int>(comma - text), latitude) ||
      !read_signed_decimal(comma + 1, static_cast<int>(std::strlen(comma + 1)), longitude)) {
    return false;
  }
  if (std::fabs(latitude) > 90 || std::fabs(longitude) > 180) return false;
  point.latitude = static_cast<int>(std::lround(latitude * 100000));
  point.longitude = static_cast<int>(std::lround(longitude * 100000));
  return true;
}

bool parse_fix_sentence(const char* text, int length, GeoPoint& point) {
  const char* star = static_cast<const char*>(std::memchr(text, '*', static_cast<std::size_t>(length)));
  if (star != nullptr) length = static_cast<int>(star - text);
  if (length < 7 || text[0] != '$' || text[6] != ',') return false;
  const Fields fields = split_fields(text + 7, length - 7);
  int first = 0;  // the latitude field
  if (std::memcmp(text + 3, "RMC", 3) == 0) {
    // time, status, latitude, N/S, longitude, E/W
    if (fields.count < 6 || single_letter(fields, 1) != 'A') return false;
    first = 2;
  } else if (std::memcmp(text + 3, "GGA", 3) == 0) {
    // time, latitude, N/S, longitude, E/W, quality
    if (fields.count < 6) return false;
    double quality = 0;
    if (!read_unsigned_decimal(fields.start[5], fields.length[5], quality) || quality < 1) {
      return false;
    }
    first = 1;
  } else {
    return false;
  }
  GeoPoint read{};
  if (!read_nmea_coordinate(fields.start[first], fields.length[first],
                            single_letter(fields, first + 1), 'N', 'S', kMaxLatitude,
                            read.latitude) ||
      !read_nmea_coordinate(fields.start[first + 2], fields.length[first + 2],
                            single_letter(fields, first + 3), 'E', 'W', kMaxLongitude,
                            read.longitude)) {
    return false;
  }
  // A receiver without a real fix reports 0/0, at times flagged valid.
  if (!position_is_valid(read.latitude, read.longitude)) return false;
  point = read;
  return true;
}

DistanceBearing distance_and_bearing(GeoPoint from, GeoPoint to) {
  const double lat1 = from.latitude * kRadiansPerUnit;
  const double lat2 = to.latitude * kRadiansPerUnit;
  const double delta_lon = (to.longitude - from.longitude) * kRadiansPerUnit;
  const double delta_lat = lat2 - lat1;
  // Haversine: well conditioned for short distances.
  const double a = std::sin(delta_lat / 2) * std::sin(delta_lat / 2) +
                   std::cos(lat1) * std::cos(lat2) * std::sin(delta_lon / 2) * std::sin(delta_lon / 2);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a < 0 ? 0 : 1 - a));
  const double y = std::sin(delta_lon) * std::cos(lat2);
  const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(delta_lon);
  double bearing = std::atan2(y, x) * 180.0 / kPi;
  if (bearing < 0) bearing += 360;
  if (bearing >= 360) bearing -= 360;
  return {kEarthRadiusNm * c, bearing};
}

void StationPosition::set_from_option(GeoPoint point) {
  point_ = point;
  source_ = PositionSource::option;
}

void StationPosition::offer_fix(GeoPoint point, PositionSource source) {
  if (source_ == PositionSource::option) return;
  if (known() && distance_and_bearing(point_, point).nautical_miles < kStationMovedNm) {
    candidate_count_ = 0;
    return;
  }
  if (candidate_count_ == 0 ||
      distance_and_bearing(candidate_, point).nautical_miles >= kStationMovedNm) {
    candidate_ = point;
    candidate_count_ = 1;
  } else {
    ++candidate_count_;
  }
  if (candidate_count_ >= (known() ? kFixesToMove : kFixesToAdopt)) {
    adopt(point, source);
    candidate_count_ = 0;
  }
}

void StationPosition::adopt(GeoPoint point, PositionSource source) {
  const bool moved = known();
  if (moved) {
    before_last_move_ = point_;
    ++moves_;
  }
  point_ = point;
  source_ = source;
  if (console_.flags.verbose != 1) return;
  const CoordinateText lat = latitude_text(point.latitude);
  const CoordinateText lon = longitude_text(point.longitude);
  std::fprintf(console_.out, "Station position %s %d.%05d%c %d.%05d%c, from the receiver's %s.\n",
               moved ? "moved to" : "set to", lat.degrees, lat.fraction, lat.letter, lon.degrees,
               lon.fraction, lon.letter,
               source == PositionSource::gps_sentence ? "GPS sentences" : "own-ship reports");
}

}  // namespace bv
