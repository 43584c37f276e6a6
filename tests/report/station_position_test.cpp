#include "report/station_position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/captured_output.h"
#include "support/json_probe.h"

namespace bv::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiusNm = 6371008.8 / 1852.0;

// The point distance_nm away on an initial bearing, by the direct formula on
// the sphere: the inverse of what the station computes.
GeoPoint destination(double lat_deg, double lon_deg, double bearing_deg, double distance_nm) {
  const double lat1 = lat_deg * kPi / 180, lon1 = lon_deg * kPi / 180;
  const double theta = bearing_deg * kPi / 180, delta = distance_nm / kRadiusNm;
  const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) +
                                std::cos(lat1) * std::sin(delta) * std::cos(theta));
  double lon2 = lon1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat1),
                                  std::cos(delta) - std::sin(lat1) * std::sin(lat2));
  double lon_deg2 = lon2 * 180 / kPi;
  while (lon_deg2 > 180) lon_deg2 -= 360;
  while (lon_deg2 < -180) lon_deg2 += 360;
  return {static_cast<int>(std::lround(lat2 * 180 / kPi * 1e5)),
          static_cast<int>(std::lround(lon_deg2 * 1e5))};
}

TEST(StationPosition, DistanceAndBearingTable) {
  const double degree_nm = kRadiusNm * kPi / 180;  // one degree of arc
  const struct {
    const char* what;
    GeoPoint from, to;
    double nm, bearing;
  } cases[] = {
      {"north along a meridian", {0, 0}, {100000, 0}, degree_nm, 0},
      {"east along the equator", {0, 0}, {0, 100000}, degree_nm, 90},
      {"south", {5000000, 800000}, {4900000, 800000}, degree_nm, 180},
      {"west over the antimeridian", {0, -17950000}, {0, 17950000}, degree_nm, 270},
      {"east over the antimeridian", {0, 17950000}, {0, -17950000}, degree_nm, 90},
      {"over the north pole", {8990000, 0}, {8990000, 18000000}, 0.2 * degree_nm, 0},
      {"toward the south pole", {-8990000, 4500000}, {-9000000, 0}, 0.1 * degree_nm, 180},
      {"same point", {5450000, 820000}, {5450000, 820000}, 0, 0},
  };
  for (const auto& c : cases) {
    const DistanceBearing seen = distance_and_bearing(c.from, c.to);
    EXPECT_NEAR(c.nm, seen.nautical_miles, 0.01) << c.what;
    if (c.nm > 0) {
      EXPECT_NEAR(c.bearing, seen.bearing, 0.01) << c.what;
    }
    EXPECT_GE(seen.bearing, 0) << c.what;
    EXPECT_LT(seen.bearing, 360) << c.what;
  }
  // Points put down by the direct formula come back at their distance and bearing.
  for (double bearing = 5; bearing < 360; bearing += 10) {
    for (double nm : {0.5, 12.3, 45.0, 240.0}) {
      for (const GeoPoint station : {GeoPoint{5450000, 820000}, GeoPoint{-3380000, 17990000},
                                     GeoPoint{8800000, -12000000}}) {
        const GeoPoint there = destination(station.latitude / 1e5, station.longitude / 1e5,
                                           bearing, nm);
        const DistanceBearing seen = distance_and_bearing(station, there);
        EXPECT_NEAR(nm, seen.nautical_miles, 0.01) << bearing << " " << nm;
        EXPECT_EQ(static_cast<int>(bearing / 10), static_cast<int>(seen.bearing / 10))
            << bearing << " " << nm << " from " << station.latitude;
      }
    }
  }
}

TEST(StationPosition, OptionTextTable) {
  const struct {
    const char* text;
    bool valid;
    int latitude, longitude;
  } cases[] = {
      {"54.5,8.25", true, 5450000, 825000},
      {"-33.8688,151.2093", true, -3386880, 15120930},
      {"90,-180", true, 9000000, -18000000},
      {"0.000004,-0.000006", true, 0, -1},
      {"90.1,0", false, 0, 0},
      {"0,180.5", false, 0, 0},
      {"54.5", false, 0, 0},
      {"54.5,", false, 0, 0},
      {",8", false, 0, 0},
      {"54.5N,8E", false, 0, 0},
      {"54,5,8", false, 0, 0},
      {"", false, 0, 0},
      {"1e1,2", false, 0, 0},
  };
  for (const auto& c : cases) {
    GeoPoint point{-1, -1};
    EXPECT_EQ(c.valid, parse_station_position(c.text, point)) << c.text;
    if (c.valid) {
      EXPECT_EQ(c.latitude, point.latitude) << c.text;
      EXPECT_EQ(c.longitude, point.longitude) << c.text;
    } else {
      EXPECT_EQ(-1, point.latitude) << c.text;
    }
  }
  GeoPoint unused;
  EXPECT_FALSE(parse_station_position(nullptr, unused));
}

TEST(StationPosition, FixSentenceTable) {
  const struct {
    std::string line;
    bool valid;
    int latitude, longitude;
  } cases[] = {
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true, 4811730,
       1151667},
      {"$GNRMC,000000.00,A,3351.6000,S,15112.6000,E,0.0,0.0,010125,,,A*00", true, -3386000,
       15121000},
      {"$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", false, 0, 0},
      {"$GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47", true, 4811730,
       -1151667},
      {"$GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,*47", false, 0, 0},
      {"$GPGGA,123519,,,,,1,08,0.9,545.4,M,46.9,M,,*47", false, 0, 0},
      {"$GPGGA,123519,4807.038,X,01131.000,E,1,08*47", false, 0, 0},
      {"$GPRMC,123519,A,4867.038,N,01131.000,E*6A", false, 0, 0},  // 67 minutes
      {"$GPGSV,3,1,11,03,03,111,00*74", false, 0, 0},
      {"$GPRMC,123519,A,4807.038,N*6A", false, 0, 0},
      // 0/0 is what a receiver without a real fix puts in its lines, even
      // with the fix flagged valid; a point just beside it is a position.
      {"$GPRMC,000000,A,0000.000,N,00000.000,E,0.0,0.0,010170,,*00", false, 0, 0},
      {"$GPRMC,000000,A,0000.000,S,00000.000,W,0.0,0.0,010170,,*00", false, 0, 0},
      {"$GPGGA,000000,0000.0000,N,00000.0000,E,1,00,99.9,0.0,M,0.0,M,,*00", false, 0, 0},
      {"$GNGGA,000000,0000.0000,S,00000.0000,E,6,00,99.9,0.0,M,0.0,M,,*00", false, 0, 0},
      {"$GPGGA,000000,0000.0006,N,00000.0000,E,1,04,1.0,0.0,M,0.0,M,,*00", true, 1, 0},
      {"$GPRMC,000000,A,0000.000,N,00000.006,W,0.0,0.0,010170,,*00", true, 0, -10},
  };
  for (const auto& c : cases) {
    GeoPoint point{-1, -1};
    EXPECT_EQ(c.valid, parse_fix_sentence(c.line.data(), static_cast<int>(c.line.size()), point))
        << c.line;
    if (c.valid) {
      EXPECT_EQ(c.latitude, point.latitude) << c.line;
      EXPECT_EQ(c.longitude, point.longitude) << c.line;
    }
  }
}

// A receiver that reports 0/0 as a valid fix for minutes on end never
// becomes the station position, and does not interrupt its real fixes.
TEST(StationPosition, ZeroFixesAreNotAdopted) {
  CapturedOutput out;
  Console console{out.file(), out.file(), {.verbose = 1}};
  StationPosition position(console);
  const std::string zero = "$GPGGA,000000,0000.0000,N,00000.0000,E,1,00,99.9,0.0,M,0.0,M,,";
  const std::string real = "$GPGGA,120000,5430.0000,N,00812.0000,E,1,08,0.9,5.0,M,46.9,M,,";
  for (int i = 0; i < 100; ++i) position.on_sentence(zero.data(), static_cast<int>(zero.size()));
  EXPECT_FALSE(position.known());
  for (int i = 0; i < kFixesToAdopt; ++i) {
    position.on_sentence(real.data(), static_cast<int>(real.size()));
    position.on_sentence(zero.data(), static_cast<int>(zero.size()));
  }
  ASSERT_TRUE(position.known());
  EXPECT_EQ(5450000, position.point().latitude);
  EXPECT_EQ(820000, position.point().longitude);
  EXPECT_EQ("Station position set to 54.50000N 8.20000E, from the receiver's GPS sentences.\n",
            out.text());
}

// A learnt position is taken once fixes agree, said once, and kept through
// the wander of ordinary fixes; only a lasting move moves it.
TEST(StationPosition, LearntPositionIsStable) {
  CapturedOutput out;
  Console console{out.file(), out.file(), {.verbose = 1}};
  StationPosition position(console);
  const GeoPoint home{5450000, 820000};
  position.offer_fix(home, PositionSource::gps_sentence);
  position.offer_fix({5450010, 820010}, PositionSource::gps_sentence);
  EXPECT_FALSE(position.known()) << "two fixes are not yet enough";
  position.offer_fix(home, PositionSource::gps_sentence);
  ASSERT_TRUE(position.known());
  EXPECT_EQ(PositionSource::gps_sentence, position.source());
  EXPECT_EQ(home.latitude, position.point().latitude);
  EXPECT_EQ("Station position set to 54.50000N 8.20000E, from the receiver's GPS sentences.\n",
            out.text());

  // Fixes wandering a little, and a few far off, change nothing.
  for (int i = 0; i < 500; ++i) {
    position.offer_fix({home.latitude + (i % 7) * 10, home.longitude - (i % 5) * 10},
                       PositionSource::gps_sentence);
    if (i % 50 == 0) position.offer_fix({5550000, 820000}, PositionSource::gps_sentence);
  }
  EXPECT_EQ(home.latitude, position.point().latitude);
  EXPECT_EQ(home.longitude, position.point().longitude);
  EXPECT_EQ(0, position.moves()) << "the first adoption is no move";
  const std::string said = out.text();
  EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n'));

  // Moved for good: after kFixesToMove fixes in a row elsewhere.
  const GeoPoint away{5460000, 830000};
  for (int i = 0; i < kFixesToMove - 1; ++i) position.offer_fix(away, PositionSource::own_ship_report);
  EXPECT_EQ(home.latitude, position.point().latitude);
  position.offer_fix(away, PositionSource::own_ship_report);
  EXPECT_EQ(away.latitude, position.point().latitude);
  EXPECT_EQ(PositionSource::own_ship_report, position.source());
  EXPECT_EQ(1, position.moves());
  EXPECT_EQ(home.latitude, position.before_last_move().latitude);
  EXPECT_EQ(home.longitude, position.before_last_move().longitude);

  // A position given on the command line is never replaced.
  StationPosition fixed(console);
  fixed.set_from_option(home);
  for (int i = 0; i < 200; ++i) fixed.offer_fix(away, PositionSource::gps_sentence);
  EXPECT_EQ(home.latitude, fixed.point().latitude);
  EXPECT_EQ(PositionSource::option, fixed.source());
  EXPECT_EQ(0, fixed.moves());
}

}  // namespace
}  // namespace bv::test
