#include "report/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/reception_rig.h"

namespace bv::test {
namespace {

TEST(StatisticsLine, ShowsEveryCounter) {
  ReceptionStats reception;
  reception.sentences_accepted = 1234;
  reception.dropped_checksum = 5;
  reception.dropped_framing = 6;
  reception.dropped_fragment = 7;
  const std::uint64_t by_type[] = {0, 11, 12, 13, 14, 15};
  for (int type = 1; type <= 5; ++type) reception.messages_by_type[type] = by_type[type];
  reception.messages_by_type[0] = 1;
  reception.messages_by_type[18] = 2;
  reception.messages_by_type[63] = 3;
  // 3 cycles refused by the server, 2 that failed before a reply.
  UploadCounters uploads{.succeeded = 9, .rejected = 3, .failed = 2, .last_success = 1700000000};

  char line[kStatisticsLineCapacity];
  const int length = format_statistics_line(reception, 42, uploads, line);
  EXPECT_EQ(
      "Statistics: sentences 1234; dropped checksum 5, framing 6, fragment 7; "
      "messages 1:11 2:12 3:13 4:14 5:15 other 6; stations 42; uploads 9 ok, 3 rejected, 2 failed; "
      "last upload 2023-11-14 22:13:20\n",
      std::string(line));
  EXPECT_EQ(static_cast<int>(std::string(line).size()), length);
}

TEST(StatisticsLine, NoUploadYetAndTheWidestCountersFit) {
  ReceptionStats widest;
  widest.sentences_accepted = widest.dropped_checksum = widest.dropped_framing =
      widest.dropped_fragment = UINT64_MAX;
  for (std::uint64_t& n : widest.messages_by_type) n = UINT64_MAX / 64;
  const UploadCounters none{};
  char line[kStatisticsLineCapacity];
  const std::string quiet(line, static_cast<std::size_t>(
                                    format_statistics_line(ReceptionStats{}, 0, none, line)));
  EXPECT_NE(std::string::npos, quiet.find("; uploads 0 ok, 0 rejected, 0 failed; last upload never\n"))
      << quiet;

  const UploadCounters most{
      .succeeded = INT32_MIN, .rejected = INT32_MIN, .failed = INT32_MAX, .last_success = 1};
  const std::string wide(line, static_cast<std::size_t>(
                                   format_statistics_line(widest, kTableRows, most, line)));
  EXPECT_EQ('\n', wide.back()) << "cut short: " << wide;
  EXPECT_NE(std::string::npos, wide.find("sentences " + std::to_string(UINT64_MAX)));
}

// With destinations, their counters follow the usual line, which is otherwise
// unchanged; the line feed still ends it.
TEST(StatisticsLine, ForwardingDestinationsFollowTheUsualCounters) {
  FakeClock clock;
  CapturedOutput err;
  const Console console{stdout, err.file(), {}};
  ForwardSettings settings;
  ASSERT_TRUE(parse_forward_target("udp://127.0.0.1:9", settings.targets[0]));
  ASSERT_TRUE(parse_forward_target("tcp://127.0.0.1:9", settings.targets[1]));
  settings.target_count = 2;
  NameLookup lookup;
  ASSERT_EQ(0, lookup.open());
  auto forwarder = std::make_unique<Forwarder>(clock, console, lookup);
  ASSERT_EQ(0, forwarder->start(settings, 100000));
  const std::string sentence = "!AIVDM,1,1,,A,15M67N0000G?Uf6E`FepT@3n00Sa,0*5C";
  forwarder->on_sentence(sentence.data(), static_cast<int>(sentence.size()));

  char line[kStatisticsLineCapacity];
  const int plain = format_statistics_line(ReceptionStats{}, 0, UploadCounters{}, line);
  const std::string usual(line, static_cast<std::size_t>(plain));
  const int length = append_forward_fields(*forwarder, plain, line);
  const std::string full(line, static_cast<std::size_t>(length));
  EXPECT_EQ(usual.substr(0, usual.size() - 1), full.substr(0, usual.size() - 1));
  const std::string tail = full.substr(usual.size() - 1);
  EXPECT_EQ(0u, tail.find("; forward udp://127.0.0.1:9 up sent 1, dropped 0, errors 0; "
                          "forward tcp://127.0.0.1:9 "))
      << tail;
  // Port 9 refuses, and the connection is not made yet in any case: the TCP
  // destination's sentence was dropped.
  EXPECT_NE(std::string::npos, tail.find(" sent 0, dropped 1, errors ")) << tail;
  EXPECT_EQ('\n', full.back());
}

// The report counts what the reception chain and the table really hold.
TEST(StatisticsReport, CountsStationsInTheTableAndReceivedTraffic) {
  ReceptionRig rig;
  const PositionReportFields first{
      .mmsi = 211000001, .longitude = raw_position(8.1), .latitude = raw_position(54.2)};
  PositionReportFields second = first;
  second.type = 3;
  second.mmsi = 211000002;
  rig.feed(encode_message(encode_position_report(first)));
  rig.feed(encode_message(encode_position_report(second)));
  rig.feed(encode_message(encode_position_report(second)));
  rig.feed("!AIVDM,1,1,,A,15M67FC000G?ufbE`FepT@3n00Sa,0*00\r\n");  // checksum wrong
  UploadCounters uploads;
  CapturedOutput out;
  StatisticsReport report(rig.stats, rig.vessels.VesselTable, uploads, out.file());
  report.print_report();
  const std::string text = out.text();
  EXPECT_NE(std::string::npos, text.find("sentences 3; dropped checksum 1,")) << text;
  EXPECT_NE(std::string::npos, text.find("messages 1:1 2:0 3:2 4:0 5:0 other 0; stations 2;"))
      << text;
  EXPECT_EQ(2, count_stations(rig.vessels.VesselTable));
}

}  // namespace
}  // namespace bv::test
