#include "report/roster.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ais/position.h"

namespace bv {

// The memory bvuploader(1) and the README state for a station.
static_assert(Roster::bytes_per_station() <= 900);

namespace {

// A text as the decoder left it ("@" already a blank), without its trailing
// blanks, into a field of N; false when nothing is left (not sent).
template <std::size_t N>
bool copy_text(char (&field)[N], const char* text) {
  std::size_t length = strnlen(text, N - 1);
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length == 0) return false;
  std::memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

// Whether two points lie more than kTrackStepMetres apart, on a plane about
// them. The cosine is worked out only when the difference in latitude alone
// does not decide, and no square root at all.
bool farther_than_a_step(std::int32_t lat_a, std::int32_t lon_a, std::int32_t lat_b,
                         std::int32_t lon_b) {
  constexpr double kMetresPerUnit = 1.1132;  // 1/100000 degree of latitude
  constexpr double kRadiansPerUnit = 3.14159265358979323846 / 180.0 / 100000.0;
  constexpr double kStepSquared = kTrackStepMetres * kTrackStepMetres;
  const double north = (lat_a - lat_b) * kMetresPerUnit;
  if (north * north > kStepSquared) return true;
  double east = static_cast<double>(lon_a) - lon_b;
  // Across the 180th meridian the short way round.
  if (east > 18000000) east -= 36000000;
  if (east < -18000000) east += 36000000;
  east *= kMetresPerUnit;
  // A degree of longitude is at most one of latitude long.
  if (north * north + east * east <= kStepSquared) return false;
  east *= std::cos(lat_a * kRadiansPerUnit);
  return north * north + east * east > kStepSquared;
}

bool carries_motion(int type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 18:
    case 19:
    case 27:
      return true;
    default:
      return false;
  }
}

void set_known(RosterStation& station, std::uint16_t bit, bool known) {
  if (known) {
    station.known |= bit;
  } else {
    station.known &= static_cast<std::uint16_t>(~bit);
  }
}

// Static data: a value the message gives as "not available" (a blank text,
// 0 for a number) leaves what an earlier one said.
void merge_static_data(RosterStation& station, const DecodedMessage& message) {
  const int type = message.type;
  if (type != 5 && type != 19 && type != 21 && type != 24) return;
  copy_text(station.name, message.name);
  copy_text(station.call_sign, message.call_sign);
  if (type == 5) {
    copy_text(station.destination, message.destination);
    if (message.imo != 0) {
      station.imo = message.imo;
      station.known |= kKnownImo;
    }
    if (message.draught != 0) {
      station.draught = static_cast<std::int16_t>(message.draught);
      station.known |= kKnownDraught;
    }
    // Month 0, day 0, hour 24 or minute 60: no ETA.
    if (message.eta_month >= 1 && message.eta_month <= 12 && message.eta_day >= 1 &&
        message.eta_hour < 24 && message.eta_minute < 60) {
      station.eta_month = static_cast<std::uint8_t>(message.eta_month);
      station.eta_day = static_cast<std::uint8_t>(message.eta_day);
      station.eta_hour = static_cast<std::uint8_t>(message.eta_hour);
      station.eta_minute = static_cast<std::uint8_t>(message.eta_minute);
      station.known |= kKnownEta;
    }
  }
  // Part A of type 24 carries the name only.
  const bool part_a = type == 24 && message.part_number == 0;
  if (!part_a) {
    if (message.ship_type != 0) {
      station.ship_type = static_cast<std::int16_t>(message.ship_type);
      station.known |= kKnownShipType;
    }
    if (message.to_bow != 0 || message.to_stern != 0 || message.to_port != 0 ||
        message.to_starboard != 0) {
      station.to_bow = static_cast<std::int16_t>(message.to_bow);
      station.to_stern = static_cast<std::int16_t>(message.to_stern);
      station.to_port = static_cast<std::int16_t>(message.to_port);
      station.to_starboard = static_cast<std::int16_t>(message.to_starboard);
      station.known |= kKnownDimensions;
    }
  }
  if (type == 21) {
    station.virtual_aid = message.virtual_aid;
    station.known |= kKnownVirtualFlag;
  }
}

// Motion as the last report that carries it said it, "not available"
// included: that is what is known now.
void merge_motion(RosterStation& station, const DecodedMessage& message) {
  const int type = message.type;
  if (!carries_motion(type)) return;
  station.sog = static_cast<std::int16_t>(message.sog);
  // An aircraft's speed comes in whole knots, up to 1022 of them (made
  // tenths by the decoder); 1023 is "not available" either way.
  const int fastest = type == 9 ? 10220 : 1022;
  set_known(station, kKnownSpeed, message.sog >= 0 && message.sog <= fastest && message.sog != 1023);
  station.cog = static_cast<std::int16_t>(message.cog);
  set_known(station, kKnownCourse, message.cog >= 0 && message.cog < 3600);
  station.heading = static_cast<std::int16_t>(message.heading);
  set_known(station, kKnownHeading, message.heading >= 0 && message.heading < 360);
  // Class B and aircraft send no navigation status.
  if (type <= 3 || type == 27) {
    station.nav_status = static_cast<std::int8_t>(message.nav_status);
    set_known(station, kKnownNavStatus, message.nav_status >= 0 && message.nav_status <= 15);
  }
  if (type == 9) {
    station.altitude = static_cast<std::int16_t>(message.altitude);
    set_known(station, kKnownAltitude, message.altitude >= 0 && message.altitude < 4095);
  }
}

}  // namespace

void Roster::FreeDeleter::operator()(RosterStation* stations) const { std::free(stations); }

Roster::Roster(int capacity)
    : capacity_(capacity),
      stations_(static_cast<RosterStation*>(
          std::calloc(static_cast<std::size_t>(capacity), sizeof(RosterStation)))),
      index_(capacity) {
  if (!stations_) throw std::bad_alloc();
}

const RosterStation* Roster::find(int mmsi) const {
  if (mmsi < 1) return nullptr;
  return at(index_.find(mmsi));
}

int Roster::heard_since(std::time_t since) const {
  int count = 0;
  for (const RosterStation* s = latest(); s != nullptr && s->last_heard >= since; s = older_than(*s)) {
    ++count;
  }
  return count;
}

void Roster::unlink(int index) {
  RosterStation& station = stations_[static_cast<std::size_t>(index)];
  if (station.newer >= 0) {
    stations_[static_cast<std::size_t>(station.newer)].older = station.older;
  } else {
    newest_ = station.older;
  }
  if (station.older >= 0) {
    stations_[static_cast<std::size_t>(station.older)].newer = station.newer;
  } else {
    oldest_ = station.newer;
  }
}

void Roster::link_newest(int index) {
  RosterStation& station = stations_[static_cast<std::size_t>(index)];
  station.newer = -1;
  station.older = newest_;
  if (newest_ >= 0) stations_[static_cast<std::size_t>(newest_)].newer = index;
  newest_ = index;
  if (oldest_ < 0) oldest_ = index;
}

RosterStation& Roster::station_for(std::int32_t mmsi, std::time_t now) {
  int index = index_.find(mmsi);
  if (index >= 0) {
    if (index != newest_) {
      unlink(index);
      link_newest(index);
    }
    return stations_[static_cast<std::size_t>(index)];
  }
  if (used_ < capacity_) {
    index = used_++;
  } else {
    index = oldest_;
    unlink(index);
    index_.erase(stations_[static_cast<std::size_t>(index)].mmsi);
    ++evicted_;
  }
  RosterStation& station = stations_[static_cast<std::size_t>(index)];
  std::memset(&station, 0, sizeof station);
  station.mmsi = mmsi;
  station.first_heard = now;
  index_.insert(mmsi, index);
  link_newest(index);
  return station;
}

void Roster::after_message(const DecodedMessage& message, std::time_t now) {
  if (!message.decoded || !message.complete || message.own_ship) return;
  if (message.mmsi < 1 || message.mmsi > kMaxMmsi) return;
  RosterStation& station = station_for(message.mmsi, now);
  merge(station, message, now);
}

void Roster::merge(RosterStation& station, const DecodedMessage& message, std::time_t now) {
  ++station.messages;
  station.last_heard = now;
  if (message.station_class != StationClass::none) station.station_class = message.station_class;

  merge_static_data(station, message);
  merge_motion(station, message);

  // A position outside the ranges ("not available") or 0/0 leaves the last.
  if (message.has_position && position_is_valid(message.latitude, message.longitude)) {
    station.latitude = message.latitude;
    station.longitude = message.longitude;
    station.position_time = now;
    station.known |= kKnownPosition;
    add_track_point(station, now);
  }
}

void Roster::add_track_point(RosterStation& station, std::time_t now) {
  if (station.track_count > 0) {
    const TrackPoint& last = station.track_point(station.track_count - 1);
    const std::int64_t since = now - (station.first_heard + last.offset);
    if (since < kTrackPointSeconds &&
        !farther_than_a_step(station.latitude, station.longitude, last.latitude, last.longitude)) {
      return;
    }
  }
  station.track[station.track_next] = {station.latitude, station.longitude,
                                       static_cast<std::int32_t>(now - station.first_heard)};
  station.track_next = static_cast<std::uint8_t>((station.track_next + 1) % kTrackPoints);
  if (station.track_count < kTrackPoints) ++station.track_count;
}

void Roster::shift_times(std::int64_t seconds) {
  for (int i = 0; i < used_; ++i) {
    RosterStation& station = stations_[static_cast<std::size_t>(i)];
    station.first_heard += seconds;
    station.last_heard += seconds;
    if (station.position_time != 0) station.position_time += seconds;
  }
}

}  // namespace bv
