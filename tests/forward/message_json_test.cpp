#include "forward/message_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "forward/forward_settings.h"
#include "support/ais_encoder.h"
#include "support/loopback_sockets.h"
#include "support/reception_rig.h"

namespace bv {
namespace {

using nlohmann::json;
using test::LoopbackSocket;

TEST(JsonTargetTest, JsonPrefixChoosesDecodedMessagesForDestinationsAndTheListeningPort) {
  const struct {
    const char* text;
    bool listen;
    bool valid;
    bool json;
    ForwardKind kind;
    const char* shown;
  } kCases[] = {
      {"json+udp://127.0.0.1:10111", false, true, true, ForwardKind::udp, "json+udp://127.0.0.1:10111"},
      {"json+tcp://[::1]:5000", false, true, true, ForwardKind::tcp, "json+tcp://[::1]:5000"},
      {"udp://127.0.0.1:10111", false, true, false, ForwardKind::udp, "udp://127.0.0.1:10111"},
      {"json+tcp://10112", true, true, true, ForwardKind::tcp, "json+tcp://127.0.0.1:10112"},
      {"json+tcp://[::1]:10112", true, true, true, ForwardKind::tcp, "json+tcp://[::1]:10112"},
      {"tcp://10112", true, true, false, ForwardKind::tcp, "tcp://127.0.0.1:10112"},
      {"json+udp://10112", true, false, false, {}, ""},
      {"json+http://host:80", false, false, false, {}, ""},
      {"json://host:80", false, false, false, {}, ""},
      {"json+", false, false, false, {}, ""},
      {"JSON+udp://host:1", false, false, false, {}, ""},
  };
  for (const auto& c : kCases) {
    ForwardTarget target;
    const bool read = c.listen ? parse_listen_target(c.text, target) : parse_forward_target(c.text, target);
    EXPECT_EQ(read, c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(target.json, c.json) << c.text;
    EXPECT_EQ(target.kind, c.kind) << c.text;
    EXPECT_STREQ(target.text, c.shown) << c.text;
  }
}

// The reception chain with its decoded messages sent as JSON to a UDP
// listener on loopback.
class MessageJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lookup.open(), 0);
    const std::string text = "json+udp://127.0.0.1:" + std::to_string(listener.port());
    ASSERT_TRUE(parse_forward_target(text.c_str(), settings.targets[0]));
    settings.target_count = 1;
    ASSERT_EQ(forwarder.start(settings, 134507), 0);
    rig.assembler.tell_sentences_to(&output);
    rig.dispatcher.tell_messages_to(&output);
  }
  // Every object sent so far, each one datagram ending in a line feed.
  std::vector<json> received() {
    std::vector<json> objects;
    for (std::string datagram = listener.receive_datagram(500); !datagram.empty();
         datagram = listener.receive_datagram(100)) {
      EXPECT_EQ(datagram.back(), '\n');
      EXPECT_EQ(datagram.find('\n'), datagram.size() - 1);
      objects.push_back(json::parse(datagram));
    }
    return objects;
  }
  static std::vector<std::string> without_line_ends(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(line.substr(0, line.size() - 2));
    return out;
  }

  test::ReceptionRig rig{{}};
  LoopbackSocket listener{SOCK_DGRAM, 1 << 20};
  NameLookup lookup;
  ForwardSettings settings;
  Forwarder forwarder{rig.clock, rig.console, lookup};
  MessageJsonOutput output{forwarder};
};

TEST_F(MessageJsonTest, EachDecodedTypeCarriesWhatItsDecoderReadAndItsSentences) {
  using namespace test;
  const auto at = [](double degrees) { return raw_position(degrees); };
  const struct {
    Bits bits;
    int type;
    int mmsi;
    const char* station_class;
    json expected;  // members and their values
  } kCases[] = {
      {encode_position_report({.mmsi = 244660001, .nav_status = 5, .sog = 123, .longitude = at(4.4521),
                               .latitude = at(51.9012), .cog = 3600, .heading = 511, .time_stamp = 12}),
       1, 244660001, "A",
       {{"latitude", 51.9012}, {"longitude", 4.4521}, {"speed", 12.3}, {"course", nullptr},
        {"heading", nullptr}, {"navigation_status", 5}, {"time_stamp", 12}}},
      {encode_base_station_report(kWorkedBaseStation), 4, 2320001, "base_station",
       {{"latitude", 50.0}, {"longitude", -10.0}, {"utc", "2010-05-04T03:02:01Z"}, {"fix_type", 1}}},
      {encode_static_voyage_data(kWorkedStaticVoyage), 5, 123456789, "A",
       {{"imo", 1234567}, {"call_sign", "TEST12"}, {"name", "NORDIC"}, {"ship_type", 70},
        {"to_bow", 100}, {"draught", 8.5}, {"eta_hour", 14}, {"destination", "ROTTERDAM"}}},
      {encode_sar_aircraft_report({.mmsi = 111244001, .altitude = 300, .sog = 110,
                                   .longitude = at(4.1), .latitude = at(52.1), .cog = 900}),
       9, 111244001, "sar_aircraft", {{"altitude", 300}, {"speed", 110.0}, {"course", 90.0}}},
      {encode_class_b_position_report({.mmsi = 244770002, .sog = 55, .longitude = at(-4.31),
                                       .latitude = at(-51.93), .cog = 1234, .heading = 120}),
       18, 244770002, "B",
       {{"latitude", -51.93}, {"longitude", -4.31}, {"speed", 5.5}, {"course", 123.4}, {"heading", 120}}},
      {encode_class_b_extended_report({.position = {.mmsi = 244770003}, .name = "ZEEHOND 3",
                                       .ship_type = 37, .to_bow = 8}),
       19, 244770003, "B",
       {{"name", "ZEEHOND 3"}, {"ship_type", 37}, {"to_bow", 8}, {"latitude", nullptr}}},
      {encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30, .name = "WRECK",
                                        .longitude = at(3.7), .latitude = at(51.8), .virtual_aid = 1,
                                        .name_extension = "NORTH SIDE"}),
       21, 992446123, "aid_to_navigation",
       {{"aid_type", 30}, {"name", "WRECK               NORTH SIDE"}, {"virtual_aid", true}}},
      {encode_class_b_static_data({.mmsi = 244770002, .part = 0, .name = "SEA BREEZE"}), 24,
       244770002, "B", {{"part", 0}, {"name", "SEA BREEZE"}}},
      {encode_class_b_static_data({.mmsi = 244770002, .part = 1, .ship_type = 36, .call_sign = "PD1234"}),
       24, 244770002, "B", {{"part", 1}, {"call_sign", "PD1234"}, {"ship_type", 36}}},
      {encode_long_range_position({.mmsi = 244660004, .nav_status = 0, .longitude = 2400,
                                   .latitude = 31100, .sog = 10, .cog = 90}),
       27, 244660004, "A", {{"speed", 10.0}, {"course", 90.0}, {"navigation_status", 0}}},
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> sentences = make_sentences(c.bits, {.sequence_id = "4"});
    for (const std::string& line : sentences) rig.feed(line);
    const std::vector<json> objects = received();
    ASSERT_EQ(objects.size(), 1u) << c.type;
    const json& object = objects[0];
    EXPECT_EQ(object["type"], c.type);
    EXPECT_EQ(object["mmsi"], c.mmsi);
    EXPECT_EQ(object["class"], c.station_class);
    EXPECT_EQ(object["complete"], true);
    EXPECT_EQ(object["received"], 1700000000);
    EXPECT_EQ(object["received_utc"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(object["raw"], json(without_line_ends(sentences))) << c.type;
    for (const auto& [name, value] : c.expected.items()) {
      EXPECT_EQ(object[name], value) << c.type << " " << name;
    }
  }
}

// Two messages of two sentences each, their sentences interleaved under
// different identifiers: each object carries its own two.
TEST_F(MessageJsonTest, InterleavedMessagesKeepTheirOwnSentences) {
  using namespace test;
  const std::vector<std::string> first =
      make_sentences(encode_static_voyage_data({.mmsi = 244000001, .name = "FIRST"}), {.sequence_id = "1"});
  const std::vector<std::string> second = make_sentences(
      encode_static_voyage_data({.mmsi = 244000002, .name = "SECOND"}), {.sequence_id = "2"});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (const std::string& line : {first[0], second[0], first[1], second[1]}) rig.feed(line);
  const std::vector<json> objects = received();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["name"], "FIRST");
  EXPECT_EQ(objects[0]["raw"], json(without_line_ends(first)));
  EXPECT_EQ(objects[1]["name"], "SECOND");
  EXPECT_EQ(objects[1]["raw"], json(without_line_ends(second)));
}

// A short message says who sent it and that it is short, nothing it lacks;
// a type with no decoder sends nothing.
TEST_F(MessageJsonTest, ShortMessageCarriesNoFieldsAndUndecodedTypesNone) {
  using namespace test;
  Bits cut = encode_class_b_position_report({.mmsi = 244770009});
  cut.pop_back();
  rig.feed(encode_message(cut));
  rig.feed(encode_message(pack_bits({{6, 8}, {2, 0}, {30, 248465900}, {2, 0}, {16, 7}})));
  const std::vector<json> objects = received();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["type"], 18);
  EXPECT_EQ(objects[0]["complete"], false);
  EXPECT_FALSE(objects[0].contains("latitude"));
  EXPECT_FALSE(objects[0].contains("speed"));
}

TEST(MessageJsonFormatTest, LineThatDoesNotFitIsNotWritten) {
  DecodedMessage message;
  message.type = 1;
  message.decoded = message.complete = true;
  RawSentences raw;
  char line[64];
  UtcText utc;
  EXPECT_EQ(format_message_json(message, 1700000000, utc.of(1700000000), raw, line, sizeof line), 0);
  char enough[kForwardLongestLine];
  const int length =
      format_message_json(message, 1700000000, utc.of(1700000000), raw, enough, sizeof enough);
  ASSERT_GT(length, 64);
  EXPECT_EQ(enough[length - 1], '\n');
  EXPECT_TRUE(json::accept(std::string(enough, static_cast<std::size_t>(length))));
}

}  // namespace
}  // namespace bv
