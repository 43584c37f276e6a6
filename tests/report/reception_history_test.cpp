#include "report/reception_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "ais/message_dispatch.h"
#include "support/ais_encoder.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"

namespace bv::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiusNm = 6371008.8 / 1852.0;
// 2023-11-15 00:00:00 UTC, a midnight.
constexpr std::time_t kMidnight = 1700006400;

// The point distance_nm from (lat, lon) on an initial bearing (direct formula).
GeoPoint destination(GeoPoint from, double bearing_deg, double distance_nm) {
  const double lat1 = from.latitude / 1e5 * kPi / 180, lon1 = from.longitude / 1e5 * kPi / 180;
  const double theta = bearing_deg * kPi / 180, delta = distance_nm / kRadiusNm;
  const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) +
                                std::cos(lat1) * std::sin(delta) * std::cos(theta));
  const double lon2 = lon1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat1),
                                        std::cos(delta) - std::sin(lat1) * std::sin(lat2));
  double lon = lon2 * 180 / kPi;
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return {static_cast<int>(std::lround(lat2 * 180 / kPi * 1e5)),
          static_cast<int>(std::lround(lon * 1e5))};
}

// The message as the dispatch hands it on, decoded.
DecodedMessage load(const Bits& message, bool own_ship = false) {
  BitBuffer bits;
  for (std::size_t i = 0; i < message.size(); ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(message.size());
  bits.own_ship = own_ship;
  DecodedMessage decoded;
  decode_message(bits, decoded);
  return decoded;
}

// A raw position in the message's unit from 1/100000 degree.
int raw(int hundred_thousandths) { return raw_position(hundred_thousandths / 1e5); }

struct Rig {
  CapturedOutput out;
  Console console{out.file(), out.file(), {}};
  StationPosition position{console};
  std::unique_ptr<ReceptionHistory> history;
  RunningTotals totals;
  explicit Rig(std::time_t start) { history = std::make_unique<ReceptionHistory>(position, start); }

  // A position report of type 1 (or as given), counted in the totals as the
  // assembler and dispatch would, then taken in as the loop does after a read.
  void hear(int mmsi, std::time_t now, GeoPoint where = {}, int type = 1, int repeat = 0) {
    Bits bits;
    if (type == 4) {
      bits = encode_base_station_report({.repeat = repeat, .mmsi = mmsi,
                                         .longitude = raw(where.longitude),
                                         .latitude = raw(where.latitude)});
    } else {
      bits = encode_position_report({.type = type, .repeat = repeat, .mmsi = mmsi,
                                     .longitude = raw(where.longitude),
                                     .latitude = raw(where.latitude)});
    }
    ++totals[Counter::sentences];
    ++totals[message_type_counter(type)];
    history->after_message(load(bits), now);
    history->account(totals, now);
  }
};

// The same vessel heard in every hour of a day counts once for the day and
// once in each hour; midnight starts the count afresh.
TEST(ReceptionHistory, DistinctVesselsExactPerHourAndDay) {
  Rig rig(kMidnight);
  for (int hour = 0; hour < 24; ++hour) {
    const std::time_t t = kMidnight + hour * 3600;
    rig.hear(211000001, t + 10);          // every hour
    rig.hear(211000001, t + 20);          // twice
    rig.hear(211000100 + hour, t + 30);   // one new vessel an hour
    rig.hear(211000100 + hour, t + 3599); // heard again before the hour ends
  }
  rig.history->account(rig.totals, kMidnight + 86399);
  for (int hour = 0; hour < 24; ++hour) {
    const HourBucket* bucket = rig.history->hour_bucket(kMidnight + hour * 3600);
    ASSERT_NE(nullptr, bucket) << hour;
    EXPECT_EQ(2u, bucket->counts.vessels) << hour;
    EXPECT_EQ(4u, bucket->counts[message_type_counter(1)]) << hour;
    EXPECT_EQ(4u, bucket->counts[Counter::sentences]) << hour;
  }
  const MinuteBucket* minute = rig.history->minute_bucket(kMidnight);
  ASSERT_NE(nullptr, minute);
  EXPECT_EQ(2u, minute->counts.vessels);
  EXPECT_EQ(25u, rig.history->vessels_today()) << "not the sum of the hours (48)";
  const DayBucket* day = rig.history->day_bucket(kMidnight);
  ASSERT_NE(nullptr, day);
  EXPECT_EQ(25u, day->counts.vessels);
  EXPECT_EQ(96u, day->counts[message_type_counter(1)]);

  // Over midnight: a new day, counted from nothing.
  rig.hear(211000001, kMidnight + 86400 + 5);
  EXPECT_EQ(1u, rig.history->vessels_today());
  EXPECT_EQ(25u, rig.history->day_bucket(kMidnight)->counts.vessels);
  EXPECT_EQ(1u, rig.history->day_bucket(kMidnight + 86400)->counts.vessels);
  // The last message of the old day went into its last minute and hour.
  EXPECT_EQ(4u, rig.history->hour_bucket(kMidnight + 23 * 3600)->counts[message_type_counter(1)]);
}

// More vessels in a day than the set holds: the rest are counted as
// overflow, the process goes on.
TEST(ReceptionHistory, DaySetOverflowIsCounted) {
  Rig rig(kMidnight);
  const DecodedMessage none = load(encode_position_report({.mmsi = 1}));
  for (std::uint32_t i = 0; i < kVesselsPerDayLimit + 10; ++i) {
    const DecodedMessage message = load(encode_position_report({.mmsi = static_cast<int>(200000000 + i)}));
    rig.history->after_message(message, kMidnight + static_cast<std::time_t>(i % 86000));
  }
  EXPECT_EQ(kVesselsPerDayLimit, rig.history->vessels_today());
  EXPECT_EQ(10u, rig.history->day_bucket(kMidnight)->counts.vessels_overflow);
  (void)none;
}

// Vessels at known bearings and distances land in their sector with their
// MMSI; repeated reports, positions not available and a bad fix do not. Each
// placed station is heard twice at its place, as a range mark needs.
TEST(ReceptionHistory, RangePerSector) {
  Rig rig(kMidnight);
  const GeoPoint station{5450000, 820000};
  std::time_t t = kMidnight + 100;
  rig.hear(211000001, t, destination(station, 45, 30));
  EXPECT_EQ(0u, rig.history->range_over(86400)[0][4].mmsi) << "no station position: no range";

  rig.position.set_from_option(station);
  struct Placed {
    int mmsi;
    double bearing, nm;
    int type;
  };
  const Placed placed[] = {
      {211000001, 45, 30.0, 1},   {211000002, 47, 31.5, 3}, {211000003, 49.9, 12, 1},
      {211000004, 0.2, 8.25, 2},  {211000005, 359.8, 60, 1}, {211000006, 185, 120.4, 1},
      {2320001, 185, 150, 4},      {211000007, 270, 2400, 1},
  };
  for (const Placed& p : placed) {
    rig.hear(p.mmsi, ++t, destination(station, p.bearing, p.nm), p.type);
    rig.hear(p.mmsi, ++t, destination(station, p.bearing, p.nm), p.type);
  }
  // Ignored: repeated, not available (181/91), a 3,000 nm jump.
  rig.hear(211000008, ++t, destination(station, 45, 90), 1, 1);
  rig.hear(211000009, ++t, GeoPoint{9100000, 18100000}, 1);
  rig.hear(211000001, ++t, destination(station, 46, 3000), 1);

  const SectorRanges range = rig.history->range_over(86400);
  const struct {
    int range_class, sector;
    int mmsi;
    double nm;
  } expected[] = {
      {0, 4, 211000002, 31.5}, {0, 0, 211000004, 8.25}, {0, 35, 211000005, 60},
      {0, 18, 211000006, 120.4}, {2, 18, 2320001, 150},   {0, 27, 211000007, 2400},
  };
  int marked = 0;
  for (const auto& sectors : range) {
    for (const RangeMark& mark : sectors) marked += mark.mmsi != 0;
  }
  EXPECT_EQ(6, marked);
  for (const auto& e : expected) {
    const RangeMark& mark = range[e.range_class][e.sector];
    EXPECT_EQ(static_cast<std::uint32_t>(e.mmsi), mark.mmsi) << e.sector;
    EXPECT_NEAR(e.nm, mark.nautical_miles, 0.1) << e.sector;
  }

  // The 24 hours move on; seven days still hold it.
  rig.history->account(rig.totals, kMidnight + 2 * 86400);
  EXPECT_EQ(0u, rig.history->range_over(86400)[0][4].mmsi);
  EXPECT_EQ(211000002u, rig.history->range_over(7 * 86400)[0][4].mmsi);
}

// A position counts toward the range only once a second report from the
// same station agrees with it: a vessel within 100 knots of its last report,
// a base station where it was. One far report alone, or two that disagree,
// set no record; disagreeing reports are counted as set aside.
TEST(ReceptionHistory, RangeNeedsAgreeingReports) {
  const GeoPoint station{5450000, 820000};
  struct Report {
    int mmsi;
    std::int64_t after_seconds;  // since the report before
    double nm;                   // from the station, at 95 degrees
    int type = 1;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::uint32_t marked_mmsi;  // 0: no mark in that sector
    double marked_nm;
    int range_class;
    std::uint32_t set_aside;
    std::uint32_t last_set_aside_mmsi;
    double last_set_aside_nm;
  };
  const Case cases[] = {
      {"one far report", {{211000001, 0, 1859}}, 0, 0, 0, 0, 0, 0},
      {"two that agree: both count", {{211000001, 0, 40}, {211000001, 60, 39.5}},
       211000001, 40, 0, 0, 0, 0},
      {"heard again after a clock step back", {{211000001, 0, 40}, {211000001, -3600, 40}},
       0, 0, 0, 0, 0, 0},
      {"an implausible speed", {{211000001, 0, 20}, {211000001, 60, 1859}}, 0, 0, 0, 1, 211000001, 20},
      {"a bad fix within a track", {{211000001, 0, 20}, {211000001, 10, 20.02}, {211000001, 10, 1859},
                                    {211000001, 10, 20.06}},
       211000001, 20.06, 0, 1, 211000001, 1859},
      {"100 knots is plausible", {{211000001, 0, 30}, {211000001, 360, 40}}, 211000001, 40, 0, 0, 0, 0},
      {"too long apart to agree", {{211000001, 0, 30}, {211000001, 16 * 60, 30}}, 0, 0, 0, 0, 0, 0},
      {"two stations do not vouch for each other", {{211000001, 0, 500}, {211000002, 1, 500}},
       0, 0, 0, 0, 0, 0},
      {"a base station that stays", {{2320001, 0, 150, 4}, {2320001, 10, 150, 4}}, 2320001, 150, 2, 0, 0, 0},
      {"a base station that moves", {{2320001, 0, 150, 4}, {2320001, 10, 152, 4}}, 0, 0, 2, 1,
       2320001, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kMidnight + 7200);
    Rig rig(clock.now());
    rig.position.set_from_option(station);
    for (const Report& r : c.reports) {
      if (r.after_seconds >= 0) {
        clock.advance_seconds(r.after_seconds);
      } else {
        clock.set_wall(clock.now() + r.after_seconds);
      }
      rig.hear(r.mmsi, clock.now(), destination(station, 95, r.nm), r.type);
    }
    const RangeMark mark = rig.history->range_over(86400)[c.range_class][9];
    EXPECT_EQ(c.marked_mmsi, mark.mmsi);
    if (c.marked_mmsi != 0) {
      EXPECT_NEAR(c.marked_nm, mark.nautical_miles, 0.01);
    }
    const SetAsideReports set_aside = rig.history->set_aside_over(86400);
    EXPECT_EQ(c.set_aside, set_aside.count);
    EXPECT_EQ(c.last_set_aside_mmsi, set_aside.last.mmsi);
    if (c.last_set_aside_mmsi != 0) {
      EXPECT_NEAR(c.last_set_aside_nm, set_aside.last.nautical_miles, 0.01);
    }
    EXPECT_EQ(set_aside.count, rig.history->set_aside_over(7 * 86400).count);
  }
}

// A report held for agreement counts in the hour it was heard in.
TEST(ReceptionHistory, AgreedReportCountsInItsOwnHour) {
  const GeoPoint station{5450000, 820000};
  FakeClock clock(kMidnight + 3600 - 30);
  Rig rig(clock.now());
  rig.position.set_from_option(station);
  rig.hear(211000001, clock.now(), destination(station, 95, 41));
  clock.advance_seconds(60);
  rig.hear(211000001, clock.now(), destination(station, 95, 40.5));
  const HourRange* first_hour = rig.history->hour_range(kMidnight);
  const HourRange* second_hour = rig.history->hour_range(kMidnight + 3600);
  ASSERT_NE(nullptr, first_hour);
  ASSERT_NE(nullptr, second_hour);
  EXPECT_NEAR(41, first_hour->range[0][9].nautical_miles, 0.01);
  EXPECT_NEAR(40.5, second_hour->range[0][9].nautical_miles, 0.01);
  EXPECT_NEAR(41, rig.history->hour_bucket(kMidnight)->range_nm_max, 0.01);
}

// Sums in every minute, hour and day equal what was counted; the 90-day
// ring wraps and forgets the oldest day only.
TEST(ReceptionHistory, RingsWrapAfterNinetyDays) {
  Rig rig(kMidnight);
  for (int day = 0; day < 92; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      const std::time_t t = kMidnight + day * 86400LL + hour * 3600LL;
      rig.totals[Counter::sentences] += 10;
      rig.totals[Counter::dropped_checksum] += 1;
      rig.totals[Counter::uploads_ok] += 60;
      rig.history->account(rig.totals, t + 1800);
    }
  }
  rig.history->account(rig.totals, kMidnight + 92 * 86400LL);
  EXPECT_EQ(nullptr, rig.history->day_bucket(kMidnight));
  EXPECT_EQ(nullptr, rig.history->day_bucket(kMidnight + 2 * 86400LL));
  EXPECT_EQ(nullptr, rig.history->hour_bucket(kMidnight + 2 * 86400LL - 3600));
  for (int day = 3; day < 92; ++day) {
    const DayBucket* bucket = rig.history->day_bucket(kMidnight + day * 86400LL);
    ASSERT_NE(nullptr, bucket) << day;
    EXPECT_EQ(240u, bucket->counts[Counter::sentences]) << day;
    EXPECT_EQ(24u, bucket->counts[Counter::dropped_checksum]) << day;
    EXPECT_EQ(1440u, bucket->counts[Counter::uploads_ok]) << day;
    const HourBucket* hour = rig.history->hour_bucket(kMidnight + day * 86400LL + 5 * 3600);
    ASSERT_NE(nullptr, hour) << day;
    EXPECT_EQ(10u, hour->counts[Counter::sentences]);
  }
  // Minutes: the last 48 hours only.
  EXPECT_NE(nullptr, rig.history->minute_bucket(kMidnight + 91 * 86400LL + 1800));
  EXPECT_EQ(nullptr, rig.history->minute_bucket(kMidnight + 89 * 86400LL + 1800));
}

// A sentence a second, the wall clock stepped between two runs of them (on a
// fake clock, as the loop sees it): whichever way it went, no minute holds
// more than its 60 seconds (and the tolerated slip), every hour holds the sum
// of its minutes and every day that of its hours, and the time now is counted
// in its own minute.
TEST(ReceptionHistory, ClockStepsCountEachMinuteOnce) {
  const struct {
    const char* what;
    std::time_t start;  // wall clock
    int before;         // seconds of sentences before the step
    std::vector<int> steps;
    int after;  // seconds of sentences after each step
    // Sentences the history holds at the end: after a step back, those of
    // the minutes before the one it is back in (the first of them has lost
    // the start's own second), and all that follow.
    std::uint32_t kept;
  } cases[] = {
      {"back 20 minutes within an hour", kMidnight + 10 * 3600, 1800, {-1200}, 1800, 599 + 1800},
      {"back an hour", kMidnight + 10 * 3600 + 600, 1800, {-3600}, 1800, 1800},
      {"back across midnight", kMidnight + 86400 - 1200, 1800, {-1200}, 1800, 599 + 1800},
      {"a slip of 2 s is held", kMidnight + 10 * 3600, 60, {-2}, 60, 120},
      {"forward an hour", kMidnight + 10 * 3600, 1800, {3600}, 1800, 3600},
      // The day ahead is forgotten when the clock comes back from it.
      {"forward a day and back again", kMidnight + 10 * 3600, 1800, {86400, -86400}, 600, 2400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(c.start);
    Rig rig(clock.now());
    std::uint32_t heard = 0;
    const auto run = [&](int seconds) {
      for (int i = 0; i < seconds; ++i) {
        clock.advance_seconds(1);
        ++rig.totals[Counter::sentences];
        ++heard;
        rig.history->account(rig.totals, clock.now());
      }
    };
    run(c.before);
    for (const int step : c.steps) {
      clock.set_wall(clock.now() + step);
      run(c.after);
    }
    const ReceptionHistory& history = *rig.history;
    const std::int64_t now = clock.now();
    EXPECT_EQ(now - now % 60, history.current_minute());
    EXPECT_EQ(now - now % 3600, history.current_hour());
    std::uint32_t in_days = 0;
    for (std::int64_t day = c.start - c.start % 86400 - 86400; day <= now + 86400; day += 86400) {
      std::uint32_t in_hours = 0;
      for (std::int64_t hour = day; hour < day + 86400; hour += 3600) {
        std::uint32_t in_minutes = 0;
        for (std::int64_t minute = hour; minute < hour + 3600; minute += 60) {
          const MinuteBucket* bucket = history.minute_bucket(minute);
          if (bucket == nullptr) continue;
          EXPECT_LE(bucket->counts[Counter::sentences], 60u + 2) << minute;
          in_minutes += bucket->counts[Counter::sentences];
        }
        const HourBucket* bucket = history.hour_bucket(hour);
        EXPECT_EQ(in_minutes, bucket != nullptr ? bucket->counts[Counter::sentences] : 0u) << hour;
        in_hours += in_minutes;
      }
      const DayBucket* bucket = history.day_bucket(day);
      EXPECT_EQ(in_hours, bucket != nullptr ? bucket->counts[Counter::sentences] : 0u) << day;
      in_days += in_hours;
    }
    EXPECT_EQ(c.kept, in_days) << "of " << heard << " heard";
  }
}

// Heard on both sides of a step back, a vessel is still one vessel in its
// hour and day; the minute stepped back into counts it afresh.
TEST(ReceptionHistory, VesselHeardAcrossAStepBackCountsOnce) {
  const std::time_t ten = kMidnight + 10 * 3600;
  Rig rig(ten);
  rig.hear(244123456, ten + 1500);
  rig.hear(244123456, ten + 300);  // the clock set back 20 minutes
  const ReceptionHistory& history = *rig.history;
  ASSERT_NE(nullptr, history.minute_bucket(ten + 300));
  EXPECT_EQ(1u, history.minute_bucket(ten + 300)->counts.vessels);
  EXPECT_EQ(nullptr, history.minute_bucket(ten + 1500));
  EXPECT_EQ(1u, history.hour_bucket(ten)->counts.vessels);
  EXPECT_EQ(1u, history.day_bucket(kMidnight)->counts.vessels);
  EXPECT_EQ(1u, history.vessels_today());
  EXPECT_EQ(1u, history.hour_bucket(ten)->counts[Counter::sentences]);
}

// Seven days of a steady pattern, then hours below half of it: one warning
// after the third such hour, one all-clear when reception is back. A quiet
// station never warns.
TEST(ReceptionHistory, FadingWarnsOnceAndClearsOnce) {
  for (const std::uint32_t usual : {100u, 20u}) {
    Rig rig(kMidnight);
    int warnings = 0, clears = 0;
    std::time_t warned_at = 0, cleared_at = 0;
    auto hour_of = [&](int day, int hour, std::uint32_t messages) {
      const std::time_t t = kMidnight + day * 86400LL + hour * 3600LL;
      for (std::uint32_t i = 0; i < messages; ++i) {
        ++rig.totals[message_type_counter(1)];
        rig.history->account(rig.totals, t + 1 + static_cast<std::time_t>(i));
      }
      rig.history->account(rig.totals, t + 3600);  // the hour ends
      switch (rig.history->take_fading_change()) {
        case ReceptionHistory::FadingChange::warned:
          ++warnings;
          warned_at = t;
          break;
        case ReceptionHistory::FadingChange::cleared:
          ++clears;
          cleared_at = t;
          break;
        case ReceptionHistory::FadingChange::none:
          break;
      }
    };
    for (int day = 0; day < 7; ++day) {
      for (int hour = 0; hour < 24; ++hour) hour_of(day, hour, usual + (hour % 3));
    }
    for (int hour = 0; hour < 24; ++hour) {
      const bool low = hour >= 3 && hour < 9;  // six hours at a fifth
      hour_of(7, hour, low ? usual / 5 : usual);
    }
    if (usual < kFadingQuietBelow) {
      EXPECT_EQ(0, warnings) << "quiet station";
      EXPECT_EQ(0, clears);
      continue;
    }
    EXPECT_EQ(usual + 1, static_cast<std::uint32_t>(rig.history->baseline(4, kMidnight + 7 * 86400)));
    EXPECT_EQ(1, warnings);
    EXPECT_EQ(kMidnight + 7 * 86400 + 5 * 3600, warned_at) << "after the third low hour";
    EXPECT_EQ(1, clears);
    EXPECT_EQ(kMidnight + 7 * 86400 + 9 * 3600, cleared_at);
    EXPECT_FALSE(rig.history->fading().warned);
  }
}

// The receiver's own ship sets the station position and is no vessel heard.
TEST(ReceptionHistory, OwnShipReportTeachesThePosition) {
  Rig rig(kMidnight);
  const GeoPoint home{5450000, 820000};
  for (int i = 0; i < kFixesToAdopt; ++i) {
    rig.history->after_message(load(encode_position_report({.mmsi = 211999999,
                                                            .longitude = raw(home.longitude),
                                                            .latitude = raw(home.latitude)}),
                                    true),
                               kMidnight + i);
  }
  ASSERT_TRUE(rig.position.known());
  EXPECT_EQ(PositionSource::own_ship_report, rig.position.source());
  EXPECT_NEAR(home.latitude, rig.position.point().latitude, 2);
  EXPECT_EQ(0u, rig.history->vessels_today());
}

}  // namespace
}  // namespace bv::test
