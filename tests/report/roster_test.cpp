#include "report/roster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ais/message_dispatch.h"
#include "support/ais_encoder.h"
#include "support/fake_clock.h"

namespace bv::test {
namespace {

// The message as the dispatch hands it on, decoded.
DecodedMessage decoded(const Bits& message, bool own_ship = false) {
  BitBuffer bits;
  for (std::size_t i = 0; i < message.size(); ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(message.size());
  bits.own_ship = own_ship;
  DecodedMessage out;
  decode_message(bits, out);
  return out;
}

int at(double degrees) { return raw_position(degrees); }

struct Rig {
  FakeClock clock;
  Roster roster;
  explicit Rig(int capacity = kRosterDefaultSize) : roster(capacity) {}
  void hear(const Bits& message, bool own_ship = false) {
    roster.after_message(decoded(message, own_ship), clock.now());
  }
  void hear_position(int mmsi, double latitude, double longitude) {
    hear(encode_position_report({.mmsi = mmsi, .sog = 100, .longitude = at(longitude),
                                 .latitude = at(latitude), .cog = 900, .heading = 90}));
  }
  const RosterStation& station(int mmsi) {
    const RosterStation* found = roster.find(mmsi);
    EXPECT_NE(found, nullptr) << mmsi;
    static const RosterStation none{};
    return found != nullptr ? *found : none;
  }
};

// Every class from the type of its message, each station once.
TEST(RosterTest, ClassComesFromTheMessageType) {
  Rig rig;
  const struct {
    Bits message;
    int mmsi;
    StationClass station_class;
  } cases[] = {
      {encode_position_report({.mmsi = 244660001, .longitude = at(4.4), .latitude = at(51.9)}),
       244660001, StationClass::class_a},
      {encode_static_voyage_data({.mmsi = 244660002, .name = "ONLY STATIC"}), 244660002,
       StationClass::class_a},
      {encode_long_range_position({.mmsi = 244660004, .longitude = 2400, .latitude = 31100}),
       244660004, StationClass::class_a},
      {encode_base_station_report(kWorkedBaseStation), 2320001, StationClass::base_station},
      {encode_class_b_position_report({.mmsi = 244770002, .longitude = at(4.3),
                                       .latitude = at(51.9)}),
       244770002, StationClass::class_b},
      {encode_class_b_static_data({.mmsi = 244770005, .part = 0, .name = "PART A"}), 244770005,
       StationClass::class_b},
      {encode_aid_to_navigation_report({.mmsi = 992446000, .name = "MAAS WEST",
                                        .longitude = at(3.9), .latitude = at(52.0)}),
       992446000, StationClass::aid_to_navigation},
      {encode_sar_aircraft_report({.mmsi = 111244001, .altitude = 300, .sog = 250,
                                   .longitude = at(4.1), .latitude = at(52.1)}),
       111244001, StationClass::sar_aircraft},
  };
  for (const auto& c : cases) rig.hear(c.message);
  EXPECT_EQ(rig.roster.size(), static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    EXPECT_EQ(rig.station(c.mmsi).station_class, c.station_class) << c.mmsi;
    EXPECT_EQ(rig.station(c.mmsi).messages, 1u) << c.mmsi;
  }
  // An aircraft's speed is in whole knots, faster than any ship's field holds.
  const RosterStation& aircraft = rig.station(111244001);
  EXPECT_EQ(aircraft.sog, 2500);
  EXPECT_EQ(aircraft.altitude, 300);
  EXPECT_EQ(aircraft.known & (kKnownSpeed | kKnownAltitude | kKnownNavStatus),
            kKnownSpeed | kKnownAltitude);
}

// Messages the history does not count are not stations here either: the
// receiver's own ship, a message one bit short, MMSI 0.
TEST(RosterTest, OwnShipShortMessagesAndMmsiZeroAreNoStations) {
  Rig rig;
  rig.hear(encode_position_report({.mmsi = 244000001, .longitude = at(4), .latitude = at(52)}),
           true);
  Bits cut = encode_class_b_position_report({.mmsi = 244770009});
  cut.pop_back();
  rig.hear(cut);
  rig.hear(encode_position_report({.mmsi = 0, .longitude = at(4), .latitude = at(52)}));
  EXPECT_EQ(rig.roster.size(), 0);
  EXPECT_EQ(rig.roster.latest(), nullptr);
}

// Static data from 5, 19, 21 and 24 merges onto positions, whichever comes
// first; a "not available" value leaves what was known; motion is null until
// a report carries it and never 0 for unknown.
TEST(RosterTest, StaticReportsMergeOntoPositions) {
  Rig rig;
  // Class A: a position, then its static and voyage data.
  rig.hear(encode_position_report({.mmsi = 248465900, .nav_status = 5, .sog = 143,
                                   .longitude = at(3.98), .latitude = at(51.97), .cog = 812,
                                   .heading = 80}));
  rig.hear(encode_static_voyage_data({.mmsi = 248465900, .imo = 9843924,
                                      .call_sign = "9HA4127", .name = "ATLANTIC MERIDIAN",
                                      .ship_type = 71, .to_bow = 150, .to_stern = 18,
                                      .to_port = 16, .to_starboard = 16, .eta_month = 6,
                                      .eta_day = 5, .eta_hour = 21, .eta_minute = 30,
                                      .draught = 105, .destination = "ROTTERDAM"}));
  // A later type 5 with nothing available changes none of it.
  rig.hear(encode_static_voyage_data({.mmsi = 248465900}));
  const RosterStation& a = rig.station(248465900);
  EXPECT_STREQ(a.name, "ATLANTIC MERIDIAN");
  EXPECT_STREQ(a.call_sign, "9HA4127");
  EXPECT_STREQ(a.destination, "ROTTERDAM");
  EXPECT_EQ(a.imo, 9843924);
  EXPECT_EQ(a.ship_type, 71);
  EXPECT_EQ(a.to_bow, 150);
  EXPECT_EQ(a.to_starboard, 16);
  EXPECT_EQ(a.draught, 105);
  EXPECT_EQ(a.eta_month, 6);
  EXPECT_EQ(a.eta_minute, 30);
  EXPECT_EQ(a.known & (kKnownImo | kKnownDraught | kKnownEta | kKnownShipType | kKnownDimensions),
            kKnownImo | kKnownDraught | kKnownEta | kKnownShipType | kKnownDimensions);
  EXPECT_EQ(a.latitude, 5197000);
  EXPECT_EQ(a.sog, 143);
  EXPECT_EQ(a.nav_status, 5);
  EXPECT_NE(a.known & kKnownNavStatus, 0);
  EXPECT_EQ(a.messages, 3u);

  // Class B: part B, then part A, then a position; then a type 19.
  rig.hear(encode_class_b_static_data({.mmsi = 244770002, .part = 1, .ship_type = 36,
                                       .call_sign = "PD1234", .to_bow = 9, .to_stern = 3}));
  rig.hear(encode_class_b_static_data({.mmsi = 244770002, .part = 0, .name = "SEA BREEZE"}));
  rig.hear(encode_class_b_position_report({.mmsi = 244770002, .longitude = at(4.31),
                                           .latitude = at(51.93)}));
  const RosterStation& b = rig.station(244770002);
  EXPECT_STREQ(b.name, "SEA BREEZE");
  EXPECT_STREQ(b.call_sign, "PD1234");
  EXPECT_EQ(b.ship_type, 36);
  EXPECT_EQ(b.to_bow, 9);
  EXPECT_NE(b.known & kKnownPosition, 0);
  // The report said "not available" for speed, course and heading, and class
  // B sends no status.
  EXPECT_EQ(b.known & (kKnownSpeed | kKnownCourse | kKnownHeading | kKnownNavStatus), 0);
  rig.hear(encode_class_b_extended_report({.position = {.mmsi = 244770002, .sog = 70,
                                                        .longitude = at(4.32),
                                                        .latitude = at(51.94)},
                                           .name = "SEA BREEZE II", .ship_type = 37}));
  EXPECT_STREQ(b.name, "SEA BREEZE II");
  EXPECT_EQ(b.ship_type, 37);
  EXPECT_EQ(b.to_bow, 9);  // the 19 gave no dimensions
  EXPECT_EQ(b.sog, 70);
  EXPECT_NE(b.known & kKnownSpeed, 0);

  // An aid to navigation: its name with the extension, its type, the flag.
  rig.hear(encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30,
                                            .name = "WRECK NORTH OF THE B",
                                            .longitude = at(3.7), .latitude = at(51.8),
                                            .virtual_aid = 1, .name_extension = "ANK"}));
  const RosterStation& aid = rig.station(992446123);
  EXPECT_STREQ(aid.name, "WRECK NORTH OF THE BANK");
  EXPECT_EQ(aid.ship_type, 30);
  EXPECT_TRUE(aid.virtual_aid);
  EXPECT_EQ(aid.known & (kKnownSpeed | kKnownNavStatus), 0);

  // A base station has a position and nothing else.
  rig.hear(encode_base_station_report(kWorkedBaseStation));
  const RosterStation& base = rig.station(2320001);
  EXPECT_EQ(base.known, kKnownPosition);
  EXPECT_EQ(base.latitude, 5000000);
  EXPECT_EQ(base.longitude, -1000000);
}

// A position "not available" (91 degrees) or 0/0 keeps the last one.
TEST(RosterTest, InvalidPositionKeepsTheLast) {
  Rig rig;
  rig.hear_position(244000001, 52.0, 4.0);
  rig.hear(encode_position_report({.mmsi = 244000001, .longitude = at(181), .latitude = at(91)}));
  rig.hear(encode_position_report({.mmsi = 244000001}));
  EXPECT_EQ(rig.station(244000001).latitude, 5200000);
  EXPECT_EQ(rig.station(244000001).track_count, 1);
  EXPECT_EQ(rig.station(244000001).messages, 3u);
}

// Full: the station heard longest ago makes room, whatever order the
// stations were first heard in; hearing one again keeps it.
TEST(RosterTest, EvictsTheStationHeardLongestAgo) {
  Rig rig(kRosterMinSize);
  for (int i = 0; i < kRosterMinSize; ++i) {
    rig.hear_position(200000000 + i, 52.0, 4.0);
    rig.clock.advance_seconds(1);
  }
  // The first heard is heard again: now the second is the oldest.
  rig.hear_position(200000000, 52.0, 4.0);
  rig.clock.advance_seconds(1);
  rig.hear_position(300000000, 52.0, 4.0);
  EXPECT_EQ(rig.roster.size(), kRosterMinSize);
  EXPECT_EQ(rig.roster.evicted(), 1u);
  EXPECT_EQ(rig.roster.find(200000001), nullptr);
  EXPECT_NE(rig.roster.find(200000000), nullptr);
  const RosterStation* newest = rig.roster.latest();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->mmsi, 300000000);
  EXPECT_EQ(newest->messages, 1u);  // the entry it took was cleared
  // Many more: each pushes out the oldest, and the order heard stays whole.
  for (int i = 0; i < 5 * kRosterMinSize; ++i) {
    rig.clock.advance_seconds(1);
    rig.hear_position(400000000 + i, 52.0, 4.0);
  }
  EXPECT_EQ(rig.roster.evicted(), 1u + 5 * kRosterMinSize);
  int walked = 0;
  std::int64_t previous = rig.clock.now();
  for (const RosterStation* s = rig.roster.latest(); s != nullptr; s = rig.roster.older_than(*s)) {
    EXPECT_LE(s->last_heard, previous);
    previous = s->last_heard;
    EXPECT_EQ(rig.roster.find(s->mmsi), s);
    ++walked;
  }
  EXPECT_EQ(walked, kRosterMinSize);
  EXPECT_EQ(rig.roster.find(400000000 + 4 * kRosterMinSize - 1), nullptr);
  EXPECT_NE(rig.roster.find(400000000 + 4 * kRosterMinSize), nullptr);
}

// The track: a point when a minute has passed or the station has moved more
// than 100 m since the last, not otherwise; 60 at most, the oldest dropped.
TEST(RosterTest, TrackIsThinnedByTimeAndDistance) {
  Rig rig;
  constexpr int kMmsi = 244000001;
  // 0.0005 degree of latitude is about 56 m, 0.001 about 111 m.
  const struct {
    int seconds_later;
    double latitude;
    int points;
  } steps[] = {
      {0, 52.0, 1},       // the first
      {10, 52.0005, 1},   // 56 m within the minute: no
      {49, 52.0005, 1},   // 59 s after the first point, still no
      {1, 52.0005, 2},    // a minute after it
      {5, 52.0013, 2},    // 89 m from the last point (52.0005): no
      {5, 52.0016, 3},    // 122 m: yes
      {59, 52.0016, 3},   // 59 s, not moved
      {1, 52.0016, 4},    // 60 s
  };
  for (const auto& step : steps) {
    rig.clock.advance_seconds(step.seconds_later);
    rig.hear_position(kMmsi, step.latitude, 4.0);
    EXPECT_EQ(rig.station(kMmsi).track_count, step.points) << step.latitude;
  }
  // East-west at 60 north: 0.002 degree of longitude is about 111 m there,
  // 0.0015 about 84 m.
  rig.hear_position(244000002, 60.0, 5.0);
  rig.hear_position(244000002, 60.0, 5.0015);
  EXPECT_EQ(rig.station(244000002).track_count, 1);
  rig.hear_position(244000002, 60.0, 5.002);
  EXPECT_EQ(rig.station(244000002).track_count, 2);

  // Two hours of a report every 10 s: one point a minute, the last 60 kept.
  Rig ring;
  const std::time_t start = ring.clock.now();
  for (int i = 0; i < 720; ++i) {
    ring.hear_position(kMmsi, 52.0, 4.0);
    ring.clock.advance_seconds(10);
  }
  const RosterStation& s = ring.station(kMmsi);
  ASSERT_EQ(s.track_count, kTrackPoints);
  for (int i = 0; i < kTrackPoints; ++i) {
    EXPECT_EQ(s.first_heard + s.track_point(i).offset, start + 60 * (60 + i)) << i;
  }
}

// A wall-clock step moves every time kept, the track's too.
TEST(RosterTest, ClockStepMovesEveryTime) {
  Rig rig;
  rig.hear_position(244000001, 52.0, 4.0);
  rig.clock.advance_seconds(90);
  rig.hear_position(244000001, 52.0, 4.0);
  const std::time_t first = rig.station(244000001).first_heard;
  const std::time_t last = rig.station(244000001).last_heard;
  rig.roster.shift_times(-3600);
  const RosterStation& s = rig.station(244000001);
  EXPECT_EQ(s.first_heard, first - 3600);
  EXPECT_EQ(s.last_heard, last - 3600);
  EXPECT_EQ(s.position_time, last - 3600);
  ASSERT_EQ(s.track_count, 2);
  EXPECT_EQ(s.first_heard + s.track_point(1).offset, last - 3600);
  // After the step, a minute on the stepped clock adds a point.
  rig.clock.set_wall(last - 3600 + 60);
  rig.hear_position(244000001, 52.0, 4.0);
  EXPECT_EQ(rig.station(244000001).track_count, 3);
}

TEST(RosterTest, HeardSinceCountsStationsHeardFromThen) {
  Rig rig;
  rig.hear_position(244000001, 52.0, 4.0);
  rig.clock.advance_seconds(100);
  const std::time_t since = rig.clock.now();
  rig.hear_position(244000002, 52.0, 4.0);
  rig.hear_position(244000003, 52.0, 4.0);
  EXPECT_EQ(rig.roster.heard_since(since), 2);
  EXPECT_EQ(rig.roster.heard_since(since - 100), 3);
  EXPECT_EQ(rig.roster.heard_since(since + 1), 0);
}

}  // namespace
}  // namespace bv::test
