#pragma once
// A feed with stations of every class (class A, class B, base station, aid to
// navigation, SAR aircraft, long-range reports), a class B report one bit short
// and a group assignment too short for an MMSI: what the upload form and the
// roster are both tried with. tests/fixtures/station_classes.nmea holds the
// same sentences, for the tests that read a file.
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"

namespace bv::test {

// Every sentence of the feed, in order.
inline std::vector<std::string> feed_sentences() {
  const auto at = [](double degrees) { return raw_position(degrees); };
  const std::vector<Bits> messages = {
      encode_position_report({.mmsi = 244660001, .nav_status = 5, .sog = 0,
                              .longitude = at(4.4521), .latitude = at(51.9012), .cog = 3600,
                              .heading = 511, .time_stamp = 12}),
      encode_static_voyage_data(cargo_ship_static_report()),
      encode_position_report({.type = 3, .mmsi = 248465900, .nav_status = 0, .rate_of_turn = 250,
                              .sog = 143, .longitude = at(3.98), .latitude = at(51.97),
                              .cog = 812, .heading = 80, .time_stamp = 30}),
      encode_base_station_report(kWorkedBaseStation),
      encode_class_b_position_report({.mmsi = 244770002, .sog = 55, .longitude = at(4.31),
                                      .latitude = at(51.93), .cog = 1234, .heading = 120,
                                      .time_stamp = 5}),
      encode_class_b_extended_report({.position = {.mmsi = 244770003, .sog = 70,
                                                   .longitude = at(4.2), .latitude = at(51.95)},
                                      .name = "ZEEHOND 3", .ship_type = 37, .to_bow = 8,
                                      .to_stern = 4, .to_port = 2, .to_starboard = 2}),
      encode_class_b_static_data({.mmsi = 244770002, .part = 0, .name = "SEA BREEZE"}),
      encode_class_b_static_data({.mmsi = 244770002, .part = 1, .ship_type = 36,
                                  .call_sign = "PD1234", .to_bow = 9, .to_stern = 3}),
      encode_aid_to_navigation_report({.mmsi = 992446000, .aid_type = 21, .name = "MAAS WEST",
                                       .longitude = at(3.9), .latitude = at(52.0)}),
      encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30, .name = "WRECK",
                                       .longitude = at(3.7), .latitude = at(51.8),
                                       .virtual_aid = 1}),
      encode_sar_aircraft_report({.mmsi = 111244001, .altitude = 300, .sog = 110,
                                  .longitude = at(4.1), .latitude = at(52.1), .cog = 900}),
      encode_long_range_position({.mmsi = 244660004, .nav_status = 0, .longitude = 2400,
                                  .latitude = 31100, .sog = 10, .cog = 90}),
  };
  std::vector<std::string> sentences;
  for (const Bits& message : messages) {
    for (const std::string& s : make_sentences(message)) sentences.push_back(s);
  }
  // A class B report one bit short, and a group assignment with no room for
  // an MMSI.
  Bits cut = encode_class_b_position_report({.mmsi = 244770009, .longitude = at(4.0),
                                             .latitude = at(52.0)});
  cut.pop_back();
  sentences.push_back(make_sentences(cut).front());
  sentences.push_back("!AIVDM,1,1,,A,GHv=2H,3*1B\r\n");
  return sentences;
}

// Each whole station of the feed and its class as the roster names it.
struct FeedStation {
  int mmsi;
  const char* station_class;
};
inline constexpr FeedStation kFeedStations[] = {
    {244660001, "A"},         {248465900, "A"},
    {2320001, "base_station"}, {244770002, "B"},
    {244770003, "B"},         {992446000, "aid_to_navigation"},
    {992446123, "aid_to_navigation"}, {111244001, "sar_aircraft"},
    {244660004, "A"},
};

}  // namespace bv::test
