#pragma once
// Where the station stands, for the range it hears in each direction: given
// on the command line (--station-position=LAT,LON), or learnt from the
// receiver's own position lines ($GPRMC or $GPGGA with a valid fix, or own-ship
// reports in !AIVDO sentences). A station moves rarely, so a learnt position
// is kept until fixes have stayed well away from it for a while.
#include <cstdint>

#include "common/console.h"
#include "ais/sentence_listener.h"

namespace bv {

// Positions in 1/100000 degree, as the table keeps them.
struct GeoPoint {
  int latitude = 0;
  int longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

enum class PositionSource { none, option, gps_sentence, own_ship_report };

// "option", "receiver GPS sentence", "own-ship report", or null for none.
const char* position_source_name(PositionSource source);

// "LAT,LON" in decimal degrees ("54.5,-8.25"); false for anything else,
// latitude beyond 90 or longitude beyond 180 degrees.
bool parse_station_position(const char* text, GeoPoint& point);

// A checked "$ttRMC" or "$ttGGA" line (any talker) with a valid fix: its
// position. text runs to the checksum's star or the line end. False for other
// lines, a void fix (RMC status not "A", GGA quality 0), a missing field or
// 0/0.
bool parse_fix_sentence(const char* text, int length, GeoPoint& point);

// Great-circle distance in nautical miles and initial bearing in degrees
// (0 to below 360) from one point to another, on a sphere of the Earth's mean
// radius.
struct DistanceBearing {
  double nautical_miles = 0;
  double bearing = 0;
};
DistanceBearing distance_and_bearing(GeoPoint from, GeoPoint to);

// A fix this far from the kept position counts as away from it.
inline constexpr double kStationMovedNm = 1.0;
// Fixes in a row: those confirming a first position, and those away from the
// kept one before it moves.
inline constexpr int kFixesToAdopt = 3;
inline constexpr int kFixesToMove = 60;

class StationPosition final : public SentenceListener {
 public:
  explicit StationPosition(const Console& console) : console_(console) {}

  // A checked "$" line from the receiver: a fix in it is offered.
  void on_sentence(const char* text, int length) override {
    GeoPoint fix;
    if (parse_fix_sentence(text, length, fix)) offer_fix(fix, PositionSource::gps_sentence);
  }

  // --station-position: fixed, the receiver's fixes are not looked at.
  void set_from_option(GeoPoint point);
  // A fix from the receiver: adopted after kFixesToAdopt in a row agree
  // within kStationMovedNm, then kept until kFixesToMove in a row lie away.
  // Each adoption is said once on the console (under -v or --log=progress).
  void offer_fix(GeoPoint point, PositionSource source);

  bool known() const { return source_ != PositionSource::none; }
  // How often a learnt position has moved, and where it stood before the last move.
  int moves() const { return moves_; }
  GeoPoint before_last_move() const { return before_last_move_; }
  GeoPoint point() const { return point_; }
  PositionSource source() const { return source_; }

 private:
  void adopt(GeoPoint point, PositionSource source);

  const Console& console_;
  GeoPoint point_{};
  PositionSource source_ = PositionSource::none;
  GeoPoint candidate_{};
  int candidate_count_ = 0;
  int moves_ = 0;
  GeoPoint before_last_move_{};
};

}  // namespace bv
