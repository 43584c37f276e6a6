// The golden recording (profile "fixture"): one line or a few per case the
// reception chain must get right, made from named fields by the test encoder,
// and an annotation that lists each line's purpose, line by line, since a
// comment line in the recording would itself be a sentence.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "support/ais_encoder.h"
#include "support/traffic.h"

namespace bv::test {
namespace {

class Recording {
 public:
  // Appends bytes that hold one or more lines; the note describes all of them.
  void add(const std::string& note, const std::string& bytes) {
    int first = line_ + 1;
    for (char c : bytes) {
      if (c == '\n') ++line_;
    }
    char where[32];
    if (line_ > first) {
      std::snprintf(where, sizeof where, "%3d-%-3d ", first, line_);
    } else {
      std::snprintf(where, sizeof where, "%3d     ", first);
    }
    notes_ += where + note + "\n";
    bytes_ += bytes;
  }
  // A line whose body (between "!" and "*") gets a correct checksum.
  static std::string line(const std::string& start, const std::string& body,
                          const std::string& end = "\r\n") {
    return start + body + "*" + nmea_checksum(body) + end;
  }

  ReceptionFixture result() const {
    // The heading names the file the generator lived in when the checked-in
    // annotation was made; the golden check holds the annotation byte for byte.
    return {bytes_, "Lines of reception.nmea (made by tools/bv_make_fixture.cpp) and what each "
                    "holds.\n\n" + notes_};
  }

 private:
  std::string bytes_;
  std::string notes_;
  int line_ = 0;
};

PositionReportFields position(int type, int mmsi, double lat, double lon) {
  PositionReportFields f;
  f.type = type;
  f.mmsi = mmsi;
  f.latitude = raw_position(lat);
  f.longitude = raw_position(lon);
  return f;
}

void record(Recording& r) {
  // --- Position reports -----------------------------------------------------
  r.add("type 1, the worked example: 123456789 under way 52.12345N 4.12345E",
        encode_message(encode_position_report({.mmsi = 123456789,
                                                .sog = 123,
                                                .longitude = 2474070,
                                                .latitude = 31274070,
                                                .cog = 2345,
                                                .heading = 235,
                                                .time_stamp = 30})));
  PositionReportFields moored = position(2, 244123456, 51.9, 4.05);
  moored.nav_status = 5;
  moored.heading = 511;
  r.add("type 2, moored, heading not available (511)", encode_message(encode_position_report(moored)));
  PositionReportFields south_west = position(3, 710000001, -23.5, -43.2);
  south_west.sog = 1023;
  south_west.cog = 3600;
  south_west.rate_of_turn = 128;
  south_west.time_stamp = 63;
  south_west.nav_status = 15;
  r.add("type 3, south and west, speed and course not available, rate of turn 128",
        encode_message(encode_position_report(south_west)));
  PositionReportFields fast = position(1, 235000002, 90.0, 180.0);
  fast.sog = 1022;
  fast.cog = 3599;
  fast.nav_status = 7;
  r.add("type 1 at exactly 90N 180E, speed 102.2kt, course 359.9",
        encode_message(encode_position_report(fast)));
  PositionReportFields near_zero = position(1, 235000003, 0.0, 0.0);
  near_zero.latitude = -300;  // -50 in 1/100000 degree
  near_zero.longitude = 5;    // truncates to 0
  near_zero.sog = 5;
  r.add("type 1, latitude 0.00050S, longitude truncated to 0.00000E, speed 0.5kt",
        encode_message(encode_position_report(near_zero)));

  // --- Base station -----------------------------------------------------------
  r.add("type 4, the worked example: base station 002320001 at 50N 10W, fix 1",
        encode_message(encode_base_station_report(kWorkedBaseStation)));
  BaseStationFields no_time{.mmsi = 2442000, .longitude = raw_position(4.5), .latitude = raw_position(52.0)};
  r.add("type 4, date and time not available (0000-00-00 24:60:60)",
        encode_message(encode_base_station_report(no_time)));

  // --- Static and voyage data ---------------------------------------------------
  r.add("type 5, the worked example in two sentences, identifier 1",
        encode_message(encode_static_voyage_data(kWorkedStaticVoyage), {.sequence_id = "1"}));
  const auto first = make_sentences(
      encode_static_voyage_data({.mmsi = 244123456,
                                 .imo = 12345678,
                                 .call_sign = "PD@AB",
                                 .name = "",
                                 .ship_type = 29,
                                 .to_bow = 511,
                                 .to_stern = 511,
                                 .to_port = 63,
                                 .to_starboard = 63,
                                 .draught = 255,
                                 .destination = "HOOK OF HOLLAND"}),
      {.sequence_id = "2"});
  const auto second = make_sentences(
      encode_static_voyage_data({.mmsi = 710000001,
                                 .imo = 1073741823,
                                 .call_sign = "PY2345",
                                 .name = "SANTOS TRADER",
                                 .ship_type = 200,
                                 .to_bow = 150,
                                 .to_stern = 30,
                                 .to_port = 15,
                                 .to_starboard = 17,
                                 .eta_month = 13,
                                 .eta_day = 31,
                                 .eta_hour = 23,
                                 .eta_minute = 59,
                                 .draught = 120,
                                 .destination = "SANTOS"}),
      {.sequence_id = "3", .channel = "B"});
  r.add("type 5 identifier 2, first sentence (WIG, blank name, call sign with @ inside, "
        "IMO 12345678, largest dimensions, draught 25.5)", first[0]);
  r.add("type 5 identifier 3 on channel B, first sentence (ship type 200 = other, "
        "month 13, IMO 1073741823)", second[0]);
  r.add("type 5 identifier 3, second sentence: completes 710000001", second[1]);
  r.add("type 5 identifier 2, second sentence: completes 244123456", first[1]);
  r.add("type 5 without identifier in two sentences, ETA not available",
        encode_message(encode_static_voyage_data(
            {.mmsi = 235000002, .imo = 0, .call_sign = "G@@@@@@", .name = "SWIFT", .ship_type = 40,
             .to_bow = 5, .to_stern = 5, .to_port = 2, .to_starboard = 2, .draught = 9,
             .destination = "COWES"})));
  auto short_five = encode_static_voyage_data(
      {.mmsi = 235000003, .name = "SHORT", .ship_type = 52, .destination = "ABCDEFGHIJKLMNOPQRS?"});
  short_five.resize(420);
  r.add("type 5 of 420 bits (70 characters, no fill): the last destination character loses its two low bits, ? -> <",
        encode_message(short_five, {.sequence_id = "4"}));

  // --- Ignored types ----------------------------------------------------------------
  r.add("type 18 (class B position): not decoded, no line",
        encode_message(pack_bits({{6, 18}, {2, 0}, {30, 211000001}, {32, 0}, {32, 0}, {32, 0}, {32, 0}, {2, 0}})));
  r.add("type 0: not decoded", make_sentence("0", 0));

  // --- Rejected by the decoders -------------------------------------------------------
  r.add("type 1 with MMSI 0: rejected", encode_message(encode_position_report(position(1, 0, 10, 10))));
  r.add("type 1 with MMSI 1000000000: rejected",
        encode_message(encode_position_report(position(1, 1000000000, 10, 10))));
  r.add("type 1 with position not available (91N 181E): rejected",
        encode_message(encode_position_report(position(1, 211000002, 91, 181))));
  r.add("type 4 at 0/0: rejected",
        encode_message(encode_base_station_report({.mmsi = 2110000, .longitude = 0, .latitude = 0})));
  r.add("type 5 with MMSI 0: rejected",
        encode_message(encode_static_voyage_data({.mmsi = 0, .name = "NOBODY"}), {.sequence_id = "5"}));

  // --- Lines the assembler takes despite their look -------------------------------------
  std::string blanks = encode_message(encode_position_report(position(1, 211000003, 54.3, 10.1)));
  blanks.insert(30, "  ");
  blanks.insert(0, " ");
  r.add("type 1 with blanks inserted (checksum over the text without them): taken", blanks);
  std::string lower = encode_message(encode_position_report(position(1, 211000004, 54.4, 10.2)));
  for (std::size_t i = lower.size() - 4; i < lower.size() - 2; ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  }
  r.add("type 1 with a lower-case checksum: taken", lower);
  r.add("type 1 as AIVDO (own ship): taken",
        encode_message(encode_position_report(position(1, 211000005, 54.5, 10.3)), {.talker = "AIVDO"}));

  // --- Malformed lines, dropped by the assembler --------------------------------------
  std::string bad_sum = encode_message(encode_position_report(position(1, 211000006, 1, 1)));
  bad_sum[bad_sum.size() - 3] = bad_sum[bad_sum.size() - 3] == '0' ? '1' : '0';
  r.add("wrong checksum", bad_sum);
  std::string bare = encode_message(encode_position_report(position(1, 211000007, 1, 1)));
  bare.erase(bare.size() - 2, 1);
  r.add("bare line feed ending", bare);
  r.add("dollar sentence", Recording::line("$", "GPGGA,120000,5200.000,N,00400.000,E,1,08,1.0,0.0,M,,,,"));
  r.add("stray bytes before the start", "xx" + encode_message(encode_position_report(position(1, 211000008, 1, 1))));
  r.add("second sentence of identifier 6 with no first", make_sentences(
      encode_static_voyage_data({.mmsi = 211000009}), {.sequence_id = "6"})[1]);
  const auto broken = make_sentences(encode_static_voyage_data({.mmsi = 211000010}),
                                     {.sequence_id = "7"});
  const auto other_channel = make_sentences(encode_static_voyage_data({.mmsi = 211000010}),
                                            {.sequence_id = "7", .channel = "B"});
  r.add("identifier 7: first sentence on A, second on B: the second is dropped",
        broken[0] + other_channel[1]);
  r.add("identifier 7: the second sentence on A now continues nothing: dropped", broken[1]);
  r.add("sentence 0 of 0", make_sentence("15M", 0, {.total = 0, .number = 0}));
  r.add("payload of 256 characters", make_sentence(std::string(256, '0'), 0));
  r.add("line of 600 characters", std::string(600, 'A') + "\r\n");
  r.add("empty line", "\r\n");

  // --- Later news for known stations ----------------------------------------------------
  PositionReportFields moved = position(1, 123456789, 52.2, 4.2);
  moved.sog = 98;
  moved.cog = 1800;
  moved.heading = 180;
  r.add("type 1, 123456789 again: its row is updated", encode_message(encode_position_report(moved)));
  r.add("type 5 for 244123456 again with a new name: its last-heard time stays",
        encode_message(encode_static_voyage_data({.mmsi = 244123456, .name = "RENAMED"}),
                       {.sequence_id = "8"}));
}

}  // namespace

ReceptionFixture make_reception_fixture() {
  Recording recording;
  record(recording);
  return recording.result();
}

}  // namespace bv::test
