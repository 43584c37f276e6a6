#include "ais/static_voyage_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ais/name_tables.h"
#include "support/reception_rig.h"

namespace bv {
namespace {

using test::encode_static_voyage_data;
using test::ReceptionRig;
using test::StaticVoyageFields;

const StaticVoyageFields& kExample = test::kWorkedStaticVoyage;

// Decodes one message with the long lines on; returns the console text.
std::string decode(ReceptionRig& rig, const StaticVoyageFields& fields) {
  rig.load(encode_static_voyage_data(fields));
  rig.dispatcher.dispatch_message();
  return rig.text();
}

TEST(StaticVoyageDataTest, WorkedExampleLinesAndReport) {
  ReceptionRig rig;
  const std::string nordic = "NORDIC" + std::string(14, ' ');
  const std::string rotterdam = "ROTTERDAM" + std::string(11, ' ');
  EXPECT_EQ(decode(rig, kExample), "123456789;(1234567);(TEST12 );" + nordic +
                                       ";Cargo ship ;-> Jan05 14:30 " + rotterdam +
                                       ";120 18 8.5 100 10;2023-11-14 22:13:20\n");
  EXPECT_EQ(rig.bits.read_position, 422);

  const VesselRecord& report = rig.vessels.PendingReport;
  EXPECT_EQ(report.mmsi, 123456789);
  EXPECT_EQ(report.imo, 1234567);
  EXPECT_STREQ(report.call_sign, "TEST12 ");
  EXPECT_EQ(report.name, nordic);
  EXPECT_EQ(report.destination, rotterdam);
  EXPECT_EQ(report.ship_type, 70);
  EXPECT_EQ(report.draught, 85);
  EXPECT_EQ(report.length, 120);
  EXPECT_EQ(report.dim_to_bow, 100);
  EXPECT_EQ(report.beam, 18);
  EXPECT_EQ(report.dim_to_port, 10);
  EXPECT_STREQ(report.eta, "Jan05 14:30");
  EXPECT_EQ(report.ais_class, 'A');
  EXPECT_EQ(report.last_heard, 0);
  for (std::int32_t field : {report.nav_status, report.latitude, report.longitude, report.sog,
                             report.cog, report.heading, report.rate_of_turn}) {
    EXPECT_EQ(field, NO_DATA);
  }

  ReceptionRig verbose({.verbose = 1, .decode_log = 0});
  EXPECT_EQ(decode(verbose, kExample), "123456789;" + nordic + ";2023-11-14 22:13:20\n");
}

TEST(StaticVoyageDataTest, MmsiLimits) {
  ReceptionRig rejected;
  StaticVoyageFields fields = kExample;
  fields.mmsi = 0;
  EXPECT_EQ(decode(rejected, fields), "");
  EXPECT_EQ(rejected.vessels.VesselTable[0].mmsi, 0);
  EXPECT_EQ(rejected.bits.read_position, 38);

  ReceptionRig ten_digits;
  fields.mmsi = 1000000000;  // position reports reject it; this type has no upper limit
  EXPECT_EQ(decode(ten_digits, fields).rfind("1000000000;(1234567);", 0), 0u);
  EXPECT_NE(ten_digits.find(1000000000), nullptr);
}

TEST(StaticVoyageDataTest, ImoKeepsAtMostSevenDigits) {
  struct Row {
    int imo;
    int kept;
    const char* printed;
  };
  const Row rows[] = {{0, 0, "(0000000)"},
                      {9999999, 9999999, "(9999999)"},
                      {12345678, 1234567, "(1234567)"},
                      {1073741823, 1073741, "(1073741)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.imo);
    ReceptionRig rig;
    StaticVoyageFields fields = kExample;
    fields.imo = row.imo;
    EXPECT_NE(decode(rig, fields).find(std::string(";") + row.printed + ";"), std::string::npos);
    EXPECT_EQ(rig.vessels.PendingReport.imo, row.kept);
  }
}

TEST(StaticVoyageDataTest, SixBitTextsKeepFullLength) {
  struct Row {
    const char* what;
    std::string call_sign;
    std::string name;
    std::string expected_call_sign;
    std::string expected_name;
  };
  const Row rows[] = {
      {"all fill", "", "", "       ", std::string(20, ' ')},
      {"fill in the middle", "AB@CD", "@A@", "AB CD  ", " A" + std::string(18, ' ')},
      {"punctuation and digits", "9?!-", "[\\]^_ 0:", "9?!-   ", "[\\]^_ 0:" + std::string(12, ' ')},
      {"full length", "ABCDEFG", "ABCDEFGHIJKLMNOPQRST", "ABCDEFG", "ABCDEFGHIJKLMNOPQRST"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReceptionRig rig;
    StaticVoyageFields fields = kExample;
    fields.call_sign = row.call_sign;
    fields.name = row.name;
    decode(rig, fields);
    EXPECT_EQ(rig.vessels.PendingReport.call_sign, row.expected_call_sign);
    EXPECT_EQ(rig.vessels.PendingReport.name, row.expected_name);
    // Full length, so the table takes it even when it is all blanks.
    EXPECT_EQ(rig.find(123456789)->name, row.expected_name);
  }
}

TEST(StaticVoyageDataTest, ShipTypeTextIsPrintedAndTheNumberStored) {
  struct Row {
    int type;
    const char* text;
  };
  const Row rows[] = {{0, "unspecified"}, {29, "WIG         "}, {70, "Cargo ship "},
                      {130, "special    "}, {131, "lt vessel  "}, {132, "other      "},
                      {255, "other      "}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    ReceptionRig rig;
    StaticVoyageFields fields = kExample;
    fields.ship_type = row.type;
    EXPECT_NE(decode(rig, fields).find(std::string(";") + row.text + ";-> "), std::string::npos);
    EXPECT_EQ(rig.vessels.PendingReport.ship_type, row.type);
  }
}

// Every value the four fields can hold, the "not available" ones (month 0,
// day 0, hour 24, minute 60) and those past them included: the text is what
// the formatted print below makes, and nothing is written past its NUL.
TEST(FormatEtaTest, EveryFieldValueGivesThePrintedText) {
  for (int month = 0; month < 16; ++month) {
    for (int day = 0; day < 32; ++day) {
      for (int hour = 0; hour < 32; ++hour) {
        for (int minute = 0; minute < 64; ++minute) {
          char expected[kEtaLength + 1];
          std::snprintf(expected, sizeof expected, "%s%02d %02d:%02d", month_name(month), day, hour,
                        minute);
          char text[kEtaLength + 4];
          std::memset(text, '#', sizeof text);
          format_eta(text, month, day, hour, minute);
          ASSERT_EQ(std::memcmp(text, expected, sizeof expected), 0)
              << month << " " << day << " " << hour << " " << minute;
          ASSERT_EQ(text[kEtaLength + 1], '#');
        }
      }
    }
  }
}

TEST(StaticVoyageDataTest, EtaTextIsAlwaysElevenCharacters) {
  struct Row {
    int month, day, hour, minute;
    const char* eta;
  };
  const Row rows[] = {{1, 5, 14, 30, "Jan05 14:30"}, {12, 31, 23, 59, "Dec31 23:59"},
                      {0, 0, 24, 60, "***00 24:60"}, {13, 1, 0, 0, "***01 00:00"},
                      {15, 31, 31, 63, "***31 31:63"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.eta);
    ReceptionRig rig;
    StaticVoyageFields fields = kExample;
    fields.eta_month = row.month;
    fields.eta_day = row.day;
    fields.eta_hour = row.hour;
    fields.eta_minute = row.minute;
    EXPECT_NE(decode(rig, fields).find(std::string(";-> ") + row.eta + " ROTTERDAM"),
              std::string::npos);
    EXPECT_STREQ(rig.vessels.PendingReport.eta, row.eta);
  }
}

TEST(StaticVoyageDataTest, DimensionsAndDraughtExtremes) {
  ReceptionRig rig;
  StaticVoyageFields fields = kExample;
  fields.to_bow = 511;
  fields.to_stern = 511;
  fields.to_port = 63;
  fields.to_starboard = 63;
  fields.draught = 255;
  EXPECT_NE(decode(rig, fields).find(";1022 126 25.5 511 63;"), std::string::npos);
  const VesselRecord& report = rig.vessels.PendingReport;
  EXPECT_EQ(report.length, 1022);
  EXPECT_EQ(report.beam, 126);
  EXPECT_EQ(report.dim_to_bow, 511);
  EXPECT_EQ(report.dim_to_port, 63);
  EXPECT_EQ(report.draught, 255);

  // Each distance comes from its own bits.
  const Dimensions split = split_dimensions((1 << 21) | (2 << 12) | (3 << 6) | 4);
  EXPECT_EQ(split.to_bow, 1);
  EXPECT_EQ(split.to_stern, 2);
  EXPECT_EQ(split.to_port, 3);
  EXPECT_EQ(split.to_starboard, 4);
}

TEST(StaticVoyageDataTest, KnownVesselKeepsItsLastHeardTime) {
  ReceptionRig rig;
  rig.load(test::encode_position_report({.mmsi = 123456789, .longitude = 600, .latitude = 600}));
  rig.dispatcher.dispatch_message();
  const std::int32_t heard = rig.find(123456789)->last_heard;
  rig.clock.advance_seconds(90);
  decode(rig, kExample);
  EXPECT_EQ(rig.find(123456789)->last_heard, heard);
  EXPECT_STREQ(rig.find(123456789)->eta, "Jan05 14:30");
}

// A message two bits short of its layout reads zeros there, not the bits an
// earlier, longer message left in the buffer.
TEST(StaticVoyageDataTest, ShortMessageDoesNotTakeFieldsFromAnEarlierOne) {
  ReceptionRig rig;
  StaticVoyageFields earlier = kExample;
  earlier.destination = "?????????????????????";  // 21 would not fit; 20 x "?" = all ones
  earlier.destination.pop_back();
  rig.feed(test::encode_message(encode_static_voyage_data(earlier), {.sequence_id = "1"}));

  StaticVoyageFields later = kExample;
  later.mmsi = 987654321;
  later.destination = "ABCDEFGHIJKLMNOPQRS?";
  test::Bits bits = encode_static_voyage_data(later);
  bits.resize(420);  // the last character loses its two low bits
  rig.feed(test::encode_message(bits, {.sequence_id = "2"}));

  EXPECT_EQ(rig.bits.bit_count, 420);
  EXPECT_EQ(rig.bits.read_position, 422);
  // "?" is 63; without its two low bits it is 60, "<".
  EXPECT_STREQ(rig.find(987654321)->destination, "ABCDEFGHIJKLMNOPQRS<");
}

TEST(NameTablesTest, TextsHaveTheirFixedWidths) {
  for (const char* text : NavStatusNames) EXPECT_EQ(std::string(text).size(), 10u) << text;
  for (int type = 0; type < 132; ++type) {
    EXPECT_EQ(std::string(ShipTypeNames[static_cast<std::size_t>(type)]).size(),
              type == 29 ? 12u : 11u)
        << type;
  }
  EXPECT_STREQ(nav_status_name(9), "reserved  ");
  EXPECT_STREQ(nav_status_name(15), "unknown   ");
  EXPECT_STREQ(month_name(1), "Jan");
  EXPECT_STREQ(month_name(12), "Dec");
  EXPECT_STREQ(month_name(0), "***");
  EXPECT_STREQ(ship_type_name(-1), "other      ");
}

}  // namespace
}  // namespace bv
