#include "report/roster_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ais/message_dispatch.h"
#include "report/json_document.h"
#include "support/ais_encoder.h"
#include "support/captured_output.h"

namespace bv::test {
namespace {

DecodedMessage decoded(const Bits& message) {
  BitBuffer bits;
  for (std::size_t i = 0; i < message.size(); ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(message.size());
  DecodedMessage out;
  decode_message(bits, out);
  return out;
}

int at(double degrees) { return raw_position(degrees); }

constexpr std::time_t kStart = 1700006400;  // a UTC midnight

struct Rig {
  CapturedOutput out;
  Console console{out.file(), out.file(), {}};
  StationPosition position{console};
  Roster roster{kRosterMinSize};
  std::vector<std::int32_t> uploaded;
  void hear(const Bits& message, std::time_t now) { roster.after_message(decoded(message), now); }
  JsonDocument document(std::time_t now) {
    RosterContext context;
    context.position = &position;
    context.uploaded = uploaded;
    context.version = "2.3";
    context.now = now;
    context.day_start = kStart;
    return JsonDocument::parse(format_roster_document(roster, context));
  }
  static const JsonDocument& station(const JsonDocument& document, int mmsi) {
    for (const JsonDocument& s : document["stations"]) {
      if (s["mmsi"] == mmsi) return s;
    }
    ADD_FAILURE() << mmsi << " not in the document";
    static const JsonDocument none = JsonDocument::object();
    return none;
  }
};

// What no report carried is null, never 0; a class B's static data and a
// class A's voyage shown as given.
TEST(RosterReportTest, UnknownIsNullAndKnownIsAsReported) {
  Rig rig;
  rig.hear(encode_static_voyage_data({.mmsi = 248465900, .name = "ATLANTIC MERIDIAN",
                                      .ship_type = 71, .to_bow = 150, .to_stern = 18,
                                      .to_port = 16, .to_starboard = 16, .eta_month = 6,
                                      .eta_day = 5, .eta_hour = 21, .eta_minute = 30,
                                      .draught = 105, .destination = "ROTTERDAM"}),
           kStart + 10);
  rig.hear(encode_base_station_report(kWorkedBaseStation), kStart + 20);
  const JsonDocument document = rig.document(kStart + 30);
  EXPECT_EQ(document["stations_kept"], 2);
  EXPECT_EQ(document["stations_heard_today"], 2);
  EXPECT_EQ(document["station_position"], nullptr);
  // The latest heard first.
  EXPECT_EQ(document["stations"][0]["mmsi"], 2320001);

  const JsonDocument& ship = Rig::station(document, 248465900);
  EXPECT_EQ(ship["class"], "A");
  EXPECT_EQ(ship["name"], "ATLANTIC MERIDIAN");
  EXPECT_EQ(ship["ship_type"], 71);
  EXPECT_EQ(ship["aid_type"], nullptr);
  EXPECT_EQ(ship["to_bow"], 150);
  EXPECT_DOUBLE_EQ(ship["draught"].get<double>(), 10.5);
  EXPECT_EQ(ship["eta"], JsonDocument::parse(R"({"month":6,"day":5,"hour":21,"minute":30})"));
  EXPECT_EQ(ship["destination"], "ROTTERDAM");
  for (const char* unknown : {"call_sign", "imo", "latitude", "longitude", "position_time",
                              "speed", "course", "heading", "navigation_status",
                              "navigation_status_text", "altitude", "distance_nm", "bearing",
                              "virtual_aid"}) {
    EXPECT_EQ(ship[unknown], nullptr) << unknown;
  }
  EXPECT_EQ(ship["track"], JsonDocument::array());
  EXPECT_EQ(ship["first_heard_utc"], "2023-11-15T00:00:10Z");

  const JsonDocument& base = Rig::station(document, 2320001);
  EXPECT_EQ(base["class"], "base_station");
  EXPECT_DOUBLE_EQ(base["latitude"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(base["longitude"].get<double>(), -10.0);
  for (const char* unknown : {"name", "ship_type", "speed", "course", "heading",
                              "navigation_status", "to_bow", "eta", "draught"}) {
    EXPECT_EQ(base[unknown], nullptr) << unknown;
  }
}

// Distance and bearing from a known station position; whether the last form
// carried the station; the track's points of the last hour only; and the
// public page's form without distance and bearing.
TEST(RosterReportTest, DistanceUploadTrackAndThePublicForm) {
  Rig rig;
  rig.position.set_from_option({5000000, -1000000});
  // Two hours of reports every 5 minutes, going north.
  for (int i = 0; i < 24; ++i) {
    rig.hear(encode_position_report({.mmsi = 244000001, .nav_status = 0, .sog = 80,
                                     .longitude = at(-10.0), .latitude = at(51.0 + i * 0.01),
                                     .cog = 0, .heading = 0}),
             kStart + i * 300);
  }
  rig.hear(encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30, .name = "WRECK",
                                            .longitude = at(-10.0), .latitude = at(50.5),
                                            .virtual_aid = 1}),
           kStart + 23 * 300);
  rig.uploaded = {244000001, 123456789};
  const std::time_t now = kStart + 23 * 300 + 30;
  const JsonDocument document = rig.document(now);

  const JsonDocument& ship = Rig::station(document, 244000001);
  EXPECT_EQ(ship["in_last_upload"], true);
  EXPECT_EQ(ship["navigation_status"], 0);
  EXPECT_EQ(ship["navigation_status_text"], "under way using engine");
  EXPECT_DOUBLE_EQ(ship["speed"].get<double>(), 8.0);
  EXPECT_EQ(ship["heading"], 0);
  EXPECT_EQ(ship["messages"], 24);
  // 1.23 degrees due north: 73.8 nautical miles.
  EXPECT_NEAR(ship["distance_nm"].get<double>(), 73.8, 0.1);
  EXPECT_EQ(ship["bearing"], 0.0);
  // Points at 5-minute steps: those within the hour before now, oldest first.
  const JsonDocument& track = ship["track"];
  ASSERT_EQ(track.size(), 12u);
  EXPECT_EQ(track[0][0], kStart + 12 * 300);
  EXPECT_EQ(track[11][0], kStart + 23 * 300);
  EXPECT_DOUBLE_EQ(track[11][1].get<double>(), 51.23);
  EXPECT_DOUBLE_EQ(track[11][2].get<double>(), -10.0);

  const JsonDocument& aid = Rig::station(document, 992446123);
  EXPECT_EQ(aid["class"], "aid_to_navigation");
  EXPECT_EQ(aid["virtual_aid"], true);
  EXPECT_EQ(aid["aid_type"], 30);
  EXPECT_EQ(aid["ship_type"], nullptr);
  EXPECT_EQ(aid["in_last_upload"], false);
  EXPECT_EQ(document["last_upload_stations"], 2);

  RosterContext context;
  context.position = &rig.position;
  context.now = now;
  context.public_view = true;
  rig.position.set_from_option({5004000, -996000});
  const JsonDocument shown = JsonDocument::parse(format_roster_document(rig.roster, context));
  EXPECT_DOUBLE_EQ(shown["station_position"]["latitude"].get<double>(), 50.0);
  for (const JsonDocument& s : shown["stations"]) {
    EXPECT_EQ(s["distance_nm"], nullptr);
    EXPECT_EQ(s["bearing"], nullptr);
    EXPECT_FALSE(s["latitude"].is_null());
  }
  EXPECT_EQ(shown["stations"].size(), 2u);
}

// Texts carry what six-bit text can: a quote and a backslash are escaped, and
// the document still reads back.
TEST(RosterReportTest, TextsAreEscaped) {
  Rig rig;
  rig.hear(encode_class_b_static_data({.mmsi = 244770005, .part = 0, .name = "SAY \"HI\" \\ 2"}),
           kStart);
  const JsonDocument document = rig.document(kStart);
  EXPECT_EQ(Rig::station(document, 244770005)["name"], "SAY \"HI\" \\ 2");
}

// Positions print as plain decimal degrees, no more places than they need,
// whatever the sign and however many zeros their last places hold.
TEST(RosterReportTest, PositionsPrintInTheirShortestForm) {
  const struct {
    double latitude, longitude;
    const char* text;
  } cases[] = {
      {51.9, 4.0, "\"latitude\":51.9,\"longitude\":4.0,"},
      {-0.00002, -179.99999, "\"latitude\":-0.00002,\"longitude\":-179.99999,"},
      {-33.86882, 151.2093, "\"latitude\":-33.86882,\"longitude\":151.2093,"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.hear(encode_position_report({.mmsi = 244000001, .longitude = at(c.longitude),
                                     .latitude = at(c.latitude)}),
             kStart);
    const std::string text = format_roster_document(rig.roster, RosterContext{.now = kStart});
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    const JsonDocument document = JsonDocument::parse(text);
    EXPECT_DOUBLE_EQ(document["stations"][0]["track"][0][1].get<double>(), c.latitude);
    EXPECT_DOUBLE_EQ(document["stations"][0]["track"][0][2].get<double>(), c.longitude);
  }
}

}  // namespace
}  // namespace bv::test
