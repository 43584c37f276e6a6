// The real program reading a pseudo-terminal as its receiver: the line it
// prints for each message, short under -v and long under -vvv, and silence for
// everything a receiver may send that is not a message it decodes.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// One message as the receiver sends it, and the line each console mode prints
// for it (without the receive time that ends every line).
struct Message {
  const char* what;
  std::vector<std::string> sentences;
  std::string short_line;
  std::string long_line;
};

std::vector<Message> one_message_of_each_type() {
  PositionReportFields under_way{.type = 1,
                                 .mmsi = 244670123,
                                 .nav_status = 0,
                                 .rate_of_turn = 5,
                                 .sog = 124,
                                 .longitude = raw_position(-9.216),
                                 .latitude = raw_position(38.6935),
                                 .cog = 2475,
                                 .heading = 248,
                                 .time_stamp = 17};
  PositionReportFields moored{.type = 2,
                              .mmsi = 263000002,
                              .nav_status = 5,
                              .rate_of_turn = 128,
                              .longitude = raw_position(18.43),
                              .latitude = raw_position(-33.9),
                              .heading = 511,
                              .time_stamp = 60};
  PositionReportFields unknown{.type = 3,
                               .mmsi = 538000003,
                               .nav_status = 15,
                               .sog = 1023,
                               .longitude = raw_position(179.99999),
                               .latitude = raw_position(0.0005),
                               .cog = 3600};
  BaseStationFields base{.mmsi = 2633010,
                         .year = 2024,
                         .month = 6,
                         .day = 3,
                         .hour = 7,
                         .minute = 0,
                         .second = 4,
                         .longitude = raw_position(-9.216),
                         .latitude = raw_position(38.6935),
                         .fix_type = 7};
  const StaticVoyageFields voyage = cargo_ship_static_report();
  return {
      {"type 1 under way", make_sentences(encode_position_report(under_way)),
       "244670123;under way ;",
       "244670123;under way ;005º';12.4kt;38.69350N;9.21600W;247.5º;248º;17s;"},
      {"type 2 moored, south and east, no heading", make_sentences(encode_position_report(moored)),
       "263000002;moored    ;",
       "263000002;moored    ;128º'; 0.0kt;33.90000S;18.43000E;000.0º;511º;60s;"},
      {"type 3, speed and course not available", make_sentences(encode_position_report(unknown)),
       "538000003;unknown   ;",
       "538000003;unknown   ;000º'; unk. ;0.00050N;179.99999E; unk. ;000º;00s;"},
      {"type 4 base station", make_sentences(encode_base_station_report(base)),
       "002633010;Base station;",
       "002633010;Base station 2024-06-03;07:00:04;38.69350N;9.21600W;fix 7;"},
      {"type 5 in two sentences",
       make_sentences(encode_static_voyage_data(voyage), {.sequence_id = "7", .channel = "B"}),
       "248465900;ATLANTIC MERIDIAN   ;",
       "248465900;(9843924);(9HA4127);ATLANTIC MERIDIAN   ;Cargo shipA;"
       "-> Jun05 21:30 ROTTERDAM           ;210 32 10.5 168 16;"},
  };
}

// What a receiver also sends, none of which may print anything.
std::string lines_to_ignore(const std::string& good_sentence) {
  std::string bad_checksum = good_sentence;
  char& digit = bad_checksum[bad_checksum.size() - 3];
  digit = digit == '0' ? '1' : '0';
  std::string bare_line_feed = good_sentence;
  bare_line_feed.erase(bare_line_feed.size() - 2, 1);  // the carriage return
  Bits class_b = pack_bits({{6, 18}, {2, 0}, {30, 235000018}});
  class_b.resize(168, 0);
  const std::string fix = "GPRMC,070004,A,3841.610,N,00912.960,W,0.0,0.0,030624,,";
  return bad_checksum + bare_line_feed + "$" + fix + "*" + nmea_checksum(fix) + "\r\n" +
         make_sentences(class_b)[0];
}

TEST(ConsoleLines, OneLinePerDecodedMessageInEachConsoleMode) {
  const std::vector<Message> messages = one_message_of_each_type();
  // Sentence 1 of the type 5 first; the rest of the stream comes between its
  // two sentences, so the slot must hold its bits across other messages.
  const Message& split = messages.back();
  ASSERT_EQ(split.sentences.size(), 2u);
  std::string stream = split.sentences[0] + lines_to_ignore(messages[0].sentences[0]);
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) stream += messages[i].sentences[0];
  stream += split.sentences[1];

  const struct {
    const char* option;
    std::string Message::*line;
  } modes[] = {
      {"-v", &Message::short_line},
      {"-vvv", &Message::long_line},
      {"-vvvv", &Message::long_line},  // the request dump adds nothing here
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.option);
    PseudoTerminal receiver;
    ASSERT_TRUE(receiver.ok());
    DaemonProcess station(BV_BINARY, {"--device=" + receiver.slave_path(), mode.option});
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.wait_for_out("Serial port opened OK.\n----\n", kStartPatienceMs))
        << station.out() << station.err();
    ASSERT_TRUE(wait_for_raw_terminal(receiver.slave_path(), kStartPatienceMs));

    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(receiver.send(stream));
    std::vector<std::string> expected;
    for (const Message& m : messages) expected.push_back(m.*mode.line);
    // The type 5 completes last, so its line ends the output.
    ASSERT_TRUE(station.wait_for_out(split.*mode.line, kStartPatienceMs)) << station.out();
    station.collect_for(200);
    EXPECT_TRUE(
        decoder_lines_are(text_after(station.out(), "----\n"), expected, sent, std::time(nullptr)));
    EXPECT_EQ(station.err(), "");
    EXPECT_TRUE(station.running());
  }
}

}  // namespace
}  // namespace bv::test
