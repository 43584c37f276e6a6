#include "ais/message_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/reception_rig.h"

namespace bv {
namespace {

using test::Bits;
using test::ReceptionRig;

TEST(MessageDispatchTest, ReceiveTimeIsTheUtcMomentOfEveryMessage) {
  struct Row {
    std::time_t wall;
    const char* text;
  };
  const Row rows[] = {{0, "1970-01-01 00:00:00"},
                      {951782400, "2000-02-29 00:00:00"},
                      {1700000000, "2023-11-14 22:13:20"},
                      {4102444799, "2099-12-31 23:59:59"},
                      {951782400, "2000-02-29 00:00:00"}};  // a clock set back
  ReceptionRig rig;
  // Ignored types and rejected messages renew it too.
  const Bits messages[] = {
      test::pack_bits({{6, 0}}),
      test::pack_bits({{6, 63}, {30, 1}}),
      test::encode_position_report({.mmsi = 0}),
      test::encode_base_station_report({.mmsi = 5, .longitude = 0, .latitude = 0}),
      test::pack_bits({{6, 0}}),
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    rig.clock.set_wall(rows[i].wall);
    rig.load(messages[i]);
    rig.dispatcher.dispatch_message();
    EXPECT_STREQ(rig.dispatcher.ReceiveTime, rows[i].text);
  }
  EXPECT_EQ(rig.text(), "");
  EXPECT_EQ(rig.vessels.VesselTable[0].mmsi, 0);
}

TEST(MessageDispatchTest, UndecodedTypesChangeOnlyTheTimeAndTheReadPosition) {
  ReceptionRig rig;
  rig.load(test::encode_position_report({.mmsi = 111, .longitude = 600, .latitude = 600}));
  rig.dispatcher.dispatch_message();
  const VesselRows table_before = rig.vessels.VesselTable;
  const VesselRecord report_before = rig.vessels.PendingReport;
  const std::string text_before = rig.text();

  // Types 18 and 24 are decoded for the history, never for the table.
  struct Row {
    int type;
    bool read_here;
  };
  for (const auto [type, read_here] : {Row{0, false}, Row{6, false}, Row{18, true}, Row{23, false},
                                       Row{24, true}, Row{63, false}}) {
    SCOPED_TRACE(type);
    // Shaped like a position report so that a wrong decoder would commit it.
    test::PositionReportFields fields{.mmsi = 222, .longitude = 600, .latitude = 600};
    fields.type = type;
    rig.load(test::encode_position_report(fields));
    rig.dispatcher.dispatch_message();
    if (!read_here) {
      EXPECT_EQ(rig.bits.read_position, 6);
    }
    EXPECT_EQ(std::memcmp(&rig.vessels.VesselTable, &table_before, sizeof table_before), 0);
    EXPECT_EQ(std::memcmp(&rig.vessels.PendingReport, &report_before, sizeof report_before), 0);
    EXPECT_EQ(rig.text(), text_before);
    EXPECT_EQ(rig.stats.messages_by_type[type], 1u);
  }
  EXPECT_EQ(rig.stats.messages_other(), 6u);
}

TEST(MessageDispatchTest, EachTypeReachesItsDecoderAndReadsItsWholeLayout) {
  struct Row {
    int type;
    Bits message;
    int read_position;
  };
  const Row rows[] = {
      {1, test::encode_position_report({.type = 1, .mmsi = 11, .longitude = 6, .latitude = 6}),
       168},
      {2, test::encode_position_report({.type = 2, .mmsi = 12, .longitude = 6, .latitude = 6}),
       168},
      {3, test::encode_position_report({.type = 3, .mmsi = 13, .longitude = 6, .latitude = 6}),
       168},
      {4, test::encode_base_station_report({.mmsi = 14, .longitude = 6, .latitude = 6}), 138},
      {5, test::encode_static_voyage_data({.mmsi = 15}), 422},
  };
  ReceptionRig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    rig.load(row.message);
    rig.dispatcher.dispatch_message();
    EXPECT_EQ(rig.bits.read_position, row.read_position);
    EXPECT_NE(rig.find(10 + row.type), nullptr);
    EXPECT_EQ(rig.stats.messages_by_type[row.type], 1u);
  }
  EXPECT_EQ(rig.stats.messages(), 5u);
}

TEST(MessageDispatchTest, SentencesThroughTheWholeChain) {
  ReceptionRig rig({.verbose = 1, .decode_log = 0});
  rig.feed(test::encode_message(
      test::encode_static_voyage_data({.mmsi = 244000001, .name = "ALPHA"}), {.sequence_id = "4"}));
  rig.clock.advance_seconds(2);
  rig.feed(test::encode_message(
      test::encode_position_report({.mmsi = 244000001, .nav_status = 1, .longitude = 600,
                                    .latitude = 600})));
  EXPECT_EQ(rig.text(), "244000001;ALPHA               ;2023-11-14 22:13:20\n"
                        "244000001;anchored  ;2023-11-14 22:13:22\n");
  const VesselRecord* row = rig.find(244000001);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "ALPHA               ");
  EXPECT_EQ(row->nav_status, 1);
  EXPECT_EQ(rig.stats.sentences_accepted, 3u);
}

}  // namespace
}  // namespace bv
