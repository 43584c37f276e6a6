// The decoders of the types the table does not take (9, 18, 19, 21, 24, 27),
// each checked against gpsdecode (Debian's gpsd-clients), which decodes the
// same sentences on its own; and each cut one bit short, which names no
// station: counted as short, nothing in the history.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ais/message_dispatch.h"
#include "ais/position.h"
#include "report/reception_history.h"
#include "support/ais_encoder.h"
#include "support/reception_rig.h"

namespace bv::test {
namespace {

struct Case {
  const char* what;
  Bits message;
  // The bits the decoder reads, when fewer than the message has (a name
  // extension of whole characters may follow).
  std::size_t layout_bits = 0;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"SAR aircraft over the North Sea",
       encode_sar_aircraft_report({.mmsi = 111232506, .altitude = 305, .sog = 122,
                                   .longitude = raw_position(3.25), .latitude = raw_position(54.5),
                                   .cog = 2715, .time_stamp = 41})},
      {"SAR aircraft, nothing available, south and west",
       encode_sar_aircraft_report({.repeat = 1, .mmsi = 111265000, .longitude = raw_position(-70.5),
                                   .latitude = raw_position(-33.1), .tail = 0x2ABCDEF1})},
      {"class B position",
       encode_class_b_position_report({.mmsi = 338087471, .sog = 1, .longitude = -44443279,
                                       .latitude = 24410724, .cog = 796, .time_stamp = 49})},
      {"class B position, fastest and at the date line",
       encode_class_b_position_report({.repeat = 3, .mmsi = 999999999, .sog = 1022,
                                       .longitude = 108000000, .latitude = -54000000, .cog = 3599,
                                       .heading = 359, .time_stamp = 0, .tail = 0x1FFFFFFF})},
      {"class B extended",
       encode_class_b_extended_report({.position = {.mmsi = 244123456, .sog = 63,
                                                    .longitude = raw_position(4.48),
                                                    .latitude = raw_position(51.9), .cog = 1800,
                                                    .heading = 181, .time_stamp = 12},
                                       .name = "ZEEHOND 3", .ship_type = 37, .to_bow = 8,
                                       .to_stern = 4, .to_port = 2, .to_starboard = 2,
                                       .fix_type = 1})},
      {"aid to navigation, real, no extension",
       encode_aid_to_navigation_report({.mmsi = 992446000, .aid_type = 21, .name = "MAAS WEST",
                                        .longitude = raw_position(3.9),
                                        .latitude = raw_position(52.0), .to_bow = 3, .to_stern = 3,
                                        .to_port = 2, .to_starboard = 2, .fix_type = 7,
                                        .time_stamp = 30})},
      {"aid to navigation, virtual, named past 20 characters",
       encode_aid_to_navigation_report({.mmsi = 992446123, .aid_type = 30,
                                        .name = "WRECK OFF HOOK OF HO", .longitude = -raw_position(1.5),
                                        .latitude = raw_position(50.25), .time_stamp = 61,
                                        .virtual_aid = 1, .name_extension = "LLAND NORTH"}),
       272},
      {"class B static, part A",
       encode_class_b_static_data({.mmsi = 244987654, .part = 0, .name = "SEA BREEZE"})},
      {"class B static, part B",
       encode_class_b_static_data({.mmsi = 244987654, .part = 1, .ship_type = 36,
                                   .vendor = "ABC", .model = 3, .serial = 12345,
                                   .call_sign = "PD1234", .to_bow = 9, .to_stern = 3, .to_port = 2,
                                   .to_starboard = 1})},
      {"long-range position",
       encode_long_range_position({.mmsi = 235012345, .accuracy = 1, .nav_status = 0,
                                   .longitude = -1234, .latitude = 30123, .sog = 12, .cog = 271})},
      {"long-range position, nothing available",
       encode_long_range_position({.mmsi = 235099999, .longitude = 108600, .latitude = 54600})},
  };
  return all;
}

DecodedMessage decode(const Bits& message) {
  BitBuffer bits;
  for (std::size_t i = 0; i < message.size(); ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(message.size());
  DecodedMessage decoded;
  decode_message(bits, decoded);
  return decoded;
}

// The value after "key": in one of gpsdecode's flat JSON objects: a number or
// true/false as written, a text without its quotes; nullptr when absent.
std::unique_ptr<std::string> json_value(const std::string& object, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  std::size_t at = object.find(marker);
  if (at == std::string::npos) return nullptr;
  at += marker.size();
  if (object[at] == '"') {
    const std::size_t end = object.find('"', at + 1);
    return std::make_unique<std::string>(object.substr(at + 1, end - at - 1));
  }
  const std::size_t end = object.find_first_of(",}", at);
  return std::make_unique<std::string>(object.substr(at, end - at));
}

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string number(long long n) { return std::to_string(n); }
std::string flag(bool b) { return b ? "true" : "false"; }

struct Expected {
  const char* key;
  std::string value;
  // For a position: gpsdecode's raw value times this over 6 is ours in
  // 1/100000 degree (1 for 1/10000 minute, 1000 for 1/10 minute), truncated
  // toward zero as the decoders do.
  long long position_scale = 0;
};

// What gpsdecode must say about the message, from the decoded value.
std::vector<Expected> expected_of(const DecodedMessage& m) {
  std::vector<Expected> out = {{"type", number(m.type)},
                               {"repeat", number(m.repeat)},
                               {"mmsi", number(m.mmsi)}};
  const auto position = [&](long long scale) {
    out.push_back({"lat", number(m.latitude), scale});
    out.push_back({"lon", number(m.longitude), scale});
  };
  const auto dimensions = [&] {
    out.push_back({"to_bow", number(m.to_bow)});
    out.push_back({"to_stern", number(m.to_stern)});
    out.push_back({"to_port", number(m.to_port)});
    out.push_back({"to_starboard", number(m.to_starboard)});
  };
  switch (m.type) {
    case 9:
      position(1);
      out.push_back({"alt", number(m.altitude)});
      out.push_back({"speed", number(m.sog == 1023 ? 1023 : m.sog / 10)});
      out.push_back({"course", number(m.cog)});
      out.push_back({"second", number(m.time_stamp)});
      break;
    case 19:
      out.push_back({"shipname", trimmed(m.name)});
      out.push_back({"shiptype", number(m.ship_type)});
      out.push_back({"epfd", number(m.fix_type)});
      dimensions();
      [[fallthrough]];
    case 18:
      position(1);
      out.push_back({"speed", number(m.sog)});
      out.push_back({"course", number(m.cog)});
      out.push_back({"heading", number(m.heading)});
      out.push_back({"second", number(m.time_stamp)});
      break;
    case 21:
      position(1);
      out.push_back({"aid_type", number(m.ship_type)});
      out.push_back({"name", trimmed(m.name)});
      out.push_back({"epfd", number(m.fix_type)});
      out.push_back({"second", number(m.time_stamp)});
      out.push_back({"virtual_aid", flag(m.virtual_aid)});
      dimensions();
      break;
    case 24:
      if (m.part_number == 0) {
        out.push_back({"shipname", trimmed(m.name)});
      } else {
        out.push_back({"shiptype", number(m.ship_type)});
        out.push_back({"callsign", trimmed(m.call_sign)});
        dimensions();
      }
      break;
    case 27:
      position(1000);
      out.push_back({"status", number(m.nav_status)});
      out.push_back({"speed", number(m.sog == 1023 ? 63 : m.sog / 10)});
      out.push_back({"course", number(m.cog == 3600 ? 511 : m.cog / 10)});
      break;
    default:
      break;
  }
  return out;
}

// gpsdecode's objects for the sentences, one a message; empty when it is not
// installed.
std::vector<std::string> gpsdecode(const std::vector<std::string>& sentences) {
  char path[] = "/tmp/bv_station_decodersXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    for (const std::string& s : sentences) file << s;
  }
  const std::string command = std::string("gpsdecode -u -j < ") + path + " 2>/dev/null";
  std::vector<std::string> objects;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) objects.emplace_back(line);
    pclose(pipe);
  }
  std::remove(path);
  return objects;
}

bool have_gpsdecode() { return std::system("command -v gpsdecode >/dev/null 2>&1") == 0; }

TEST(StationDecoders, AgreeWithGpsdecode) {
  if (!have_gpsdecode()) GTEST_SKIP() << "gpsdecode not installed (Debian gpsd-clients)";
  std::vector<std::string> sentences;
  for (const Case& c : cases()) sentences.push_back(encode_message(c.message));
  const std::vector<std::string> objects = gpsdecode(sentences);
  // gpsdecode holds a class B static part A back and prints it with its part
  // B, as one object without the part number.
  std::size_t next = 0;
  std::vector<Expected> held;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const DecodedMessage m = decode(c.message);
    ASSERT_TRUE(m.decoded);
    ASSERT_TRUE(m.complete);
    std::vector<Expected> expected = expected_of(m);
    if (m.type == 24 && m.part_number == 0) {
      held = expected;
      continue;
    }
    expected.insert(expected.end(), held.begin(), held.end());
    held.clear();
    ASSERT_LT(next, objects.size());
    const std::string& object = objects[next++];
    for (const Expected& e : expected) {
      const auto theirs = json_value(object, e.key);
      ASSERT_NE(theirs, nullptr) << e.key << " in " << object;
      const std::string compared =
          e.position_scale == 0 ? *theirs : number(std::atoll(theirs->c_str()) * e.position_scale / 6);
      EXPECT_EQ(e.value, compared) << e.key << " in " << object;
    }
  }
  EXPECT_EQ(next, objects.size());
}

// What the station classes of the decoded value are, and where the position
// is valid, which the history relies on.
TEST(StationDecoders, ClassAndPosition) {
  struct Row {
    std::size_t case_index;
    StationClass station_class;
    bool valid_position;
  };
  const Row rows[] = {{0, StationClass::sar_aircraft, true},
                      {1, StationClass::sar_aircraft, true},
                      {2, StationClass::class_b, true},
                      {3, StationClass::class_b, true},
                      {4, StationClass::class_b, true},
                      {5, StationClass::aid_to_navigation, true},
                      {6, StationClass::aid_to_navigation, true},
                      {9, StationClass::class_a, true},
                      {10, StationClass::class_a, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(cases()[row.case_index].what);
    const DecodedMessage m = decode(cases()[row.case_index].message);
    EXPECT_EQ(m.station_class, row.station_class);
    EXPECT_TRUE(m.has_position);
    EXPECT_EQ(position_is_valid(m.latitude, m.longitude), row.valid_position)
        << m.latitude << " " << m.longitude;
  }
  EXPECT_STREQ(decode(cases()[6].message).name, "WRECK OFF HOOK OF HOLLAND NORTH");
  EXPECT_TRUE(decode(cases()[6].message).virtual_aid);
  EXPECT_FALSE(decode(cases()[5].message).virtual_aid);
}

// The reception chain with a history told of every message.
struct HistoryRig {
  ReceptionRig rig;
  StationPosition position{rig.console};
  ReceptionHistory history{position, rig.clock.now()};
  HistoryRig() { rig.dispatcher.tell_messages_to(&history); }
};

// Each message whole is a station heard; one bit short it is counted as
// short and names no station, and the table never sees either.
TEST(StationDecoders, OneBitShortIsNoStation) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    HistoryRig whole;
    whole.rig.feed(encode_message(c.message));
    EXPECT_EQ(whole.rig.stats.dropped_short, 0u);
    EXPECT_EQ(whole.history.vessels_today(), 1u);

    HistoryRig cut;
    const std::size_t layout = c.layout_bits != 0 ? c.layout_bits : c.message.size();
    const Bits short_message(c.message.begin(), c.message.begin() + static_cast<long>(layout) - 1);
    cut.rig.feed(encode_message(short_message));
    EXPECT_EQ(cut.rig.stats.messages_by_type[decode(c.message).type], 1u);
    EXPECT_EQ(cut.rig.stats.dropped_short, 1u);
    EXPECT_EQ(cut.history.vessels_today(), 0u);
    EXPECT_EQ(cut.rig.vessels.VesselTable[0].mmsi, 0);
    EXPECT_EQ(cut.rig.text(), "");
  }
}

// A real 33-bit type 23 sentence has no room for an MMSI; after a long
// message has left its bits behind in the buffer, it is still counted by
// type only and adds no vessel.
TEST(StationDecoders, ShortGroupAssignmentIsNoVessel) {
  HistoryRig rig;
  rig.rig.feed(encode_message(encode_static_voyage_data(kWorkedStaticVoyage)));
  ASSERT_EQ(rig.history.vessels_today(), 1u);
  rig.rig.feed("!AIVDM,1,1,,A,GHv=2H,3*1B\r\n");
  EXPECT_EQ(rig.rig.stats.messages_by_type[23], 1u);
  EXPECT_EQ(rig.rig.stats.dropped_short, 0u) << "a type that is only counted";
  EXPECT_EQ(rig.history.vessels_today(), 1u);
}

// Short messages of types 1 to 5 still reach the table as read, but name no
// station in the history.
TEST(StationDecoders, ShortTableTypesReachTheTableButNotTheHistory) {
  const Bits whole = encode_position_report({.mmsi = 244000001, .longitude = raw_position(4.0),
                                             .latitude = raw_position(52.0)});
  HistoryRig rig;
  rig.rig.feed(encode_message(Bits(whole.begin(), whole.end() - 1)));
  EXPECT_EQ(rig.rig.vessels.VesselTable[0].mmsi, 244000001);
  EXPECT_EQ(rig.rig.stats.dropped_short, 0u);
  EXPECT_EQ(rig.history.vessels_today(), 0u);
  rig.rig.feed(encode_message(whole));
  EXPECT_EQ(rig.history.vessels_today(), 1u);
}

}  // namespace
}  // namespace bv::test
