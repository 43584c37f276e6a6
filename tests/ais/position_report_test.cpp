/*
 * Checks how a position report of type 1, 2 or 3 turns into a console line and a vessel record.
 * Most tests encode raw field values to bits, load them into a fresh ReceptionRig and call
 * dispatch_message(), which decodes what the rig's bit buffer holds, so loading has to come first.
 * They then compare the printed text, the pending report and the vessel table. A report that fails
 * the MMSI or coordinate check prints nothing and stores nothing. The speed and course formatters
 * are also called directly, without a rig.
 */
#include "ais/position_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/reception_rig.h"

namespace bv {
namespace {

using test::encode_position_report;
using test::PositionReportFields;
using test::ReceptionRig;

// The worked example: 52.12345 N, 4.12345 E.
constexpr PositionReportFields kExample{.mmsi = 123456789,
                                        .nav_status = 0,
                                        .rate_of_turn = 0,
                                        .sog = 123,
                                        .longitude = 2474070,
                                        .latitude = 31274070,
                                        .cog = 2345,
                                        .heading = 235,
                                        .time_stamp = 30};

// A copy of the example with some fields changed.
PositionReportFields example_with(void (*change)(PositionReportFields&)) {
  PositionReportFields fields = kExample;
  change(fields);
  return fields;
}

TEST(PositionReportTest, WorkedExampleLongLineAndReport) {
  ReceptionRig rig;
  rig.load(encode_position_report(kExample));
  rig.dispatcher.dispatch_message();

  // Raw coordinates count 1/600000 of a degree and are stored in 1/100000, so 31274070 / 6 =
  // 5212345 prints as 52.12345N. Speed and course are in tenths. The 30s is the report's own time
  // stamp; the closing date and time are not taken from the message. The bytes C2 BA are the UTF-8
  // form of the º sign.
  EXPECT_EQ(rig.text(), "123456789;under way ;000\xC2\xBA';12.3kt;52.12345N;4.12345E;234.5\xC2\xBA;"
                        "235\xC2\xBA;30s;2023-11-14 22:13:20\n");
  // An accepted report is read to the end of its 168 bits; a rejected one can stop earlier, as the
  // MMSI 0 test shows.
  EXPECT_EQ(rig.bits.read_position, 168);

  const VesselRecord& report = rig.vessels.PendingReport;
  EXPECT_EQ(report.mmsi, 123456789);
  EXPECT_EQ(report.nav_status, 0);
  EXPECT_EQ(report.latitude, 5212345);
  EXPECT_EQ(report.longitude, 412345);
  EXPECT_EQ(report.sog, 123);
  EXPECT_EQ(report.cog, 2345);
  EXPECT_EQ(report.heading, 235);
  EXPECT_EQ(report.rate_of_turn, 0);
  EXPECT_EQ(report.last_heard, rig.clock.now());
  EXPECT_EQ(report.ais_class, 'A');
  // What a position report does not carry stays as the reset left it.
  for (std::int32_t field : {report.ship_type, report.draught, report.length, report.dim_to_bow,
                             report.beam, report.dim_to_port, report.imo}) {
    EXPECT_EQ(field, NO_DATA);
  }
  EXPECT_STREQ(report.name, "");
  EXPECT_STREQ(report.eta, "");

  // The pending report holds just the decoded message, so the table is looked up separately to
  // prove that the report was committed.
  const VesselRecord* row = rig.find(123456789);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->latitude, 5212345);
  EXPECT_EQ(row->last_heard, rig.clock.now());
}

TEST(PositionReportTest, ConsoleFlagsChooseOneLineForm) {
  struct Row {
    ConsoleFlags flags;
    const char* line;
  };
  // The long line wins when both flags are set, the short line needs verbose alone, and
  // message_lines = 0 silences either. Rows that leave message_lines out rely on a default that
  // lets lines print.
  const Row rows[] = {
      {{.verbose = 1, .decode_log = 0}, "123456789;under way ;2023-11-14 22:13:20\n"},
      {{.verbose = 0, .decode_log = 0}, ""},
      {{.verbose = 0, .decode_log = 1}, nullptr},  // long line alone
      {{.verbose = 1, .decode_log = 1}, nullptr},
      // "--log=progress": progress without a line per message.
      {{.verbose = 1, .decode_log = 0, .message_lines = 0}, ""},
      {{.verbose = 1, .decode_log = 1, .message_lines = 0}, ""},
  };
  for (const Row& row : rows) {
    // The trace number spells the flags as digits: 110 is verbose on, decode_log on, message_lines
    // off.
    SCOPED_TRACE(row.flags.verbose * 100 + row.flags.decode_log * 10 + row.flags.message_lines);
    ReceptionRig rig(row.flags);
    rig.load(encode_position_report(kExample));
    rig.dispatcher.dispatch_message();
    const std::string text = rig.text();
    if (row.line != nullptr) {
      EXPECT_EQ(text, row.line);
    } else {
      // A null line stands for the long form, which the worked example checks in full. Its start
      // identifies it here, and the single line feed proves that the short line was not printed as
      // well.
      EXPECT_EQ(text.rfind("123456789;under way ;000", 0), 0u);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
    EXPECT_NE(rig.find(123456789), nullptr);  // committed whatever is printed
  }
}

TEST(PositionReportTest, TypesTwoAndThreeDecodeLikeTypeOne) {
  ReceptionRig type1;
  type1.load(encode_position_report(kExample));
  type1.dispatcher.dispatch_message();
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    ReceptionRig rig;
    PositionReportFields fields = kExample;
    fields.type = type;
    rig.load(encode_position_report(fields));
    rig.dispatcher.dispatch_message();
    EXPECT_EQ(rig.text(), type1.text());
    // The first vessel of an empty table lands in row 0. Comparing whole records catches a
    // difference in any field, and it holds only because both rigs' clocks start at the same time.
    EXPECT_EQ(std::memcmp(&rig.vessels.VesselTable[0], &type1.vessels.VesselTable[0],
                          sizeof(VesselRecord)),
              0);
  }
}

// MMSI and position checks, and how an accepted position is printed.
TEST(PositionReportTest, AcceptanceAndCoordinates) {
  // Latitude is a 27-bit and longitude a 28-bit two's complement field, so a negative raw value is
  // written as the power of two minus its size: kTwo27 - 300 encodes -300, which is stored as -300
  // / 6 = -50.
  constexpr int kTwo27 = 1 << 27;
  constexpr int kTwo28 = 1 << 28;
  struct Row {
    const char* what;
    int mmsi;
    int raw_latitude;
    int raw_longitude;
    const char* coordinates;  // null: rejected
    int latitude;
    int longitude;
  };
  // Zero is tested after the division by 6, and only a pair of zeros is refused. Raw 5 and -5 both
  // truncate to 0 and are rejected, while latitude 0 with raw longitude 6 gives 0 and 1 and is
  // accepted.
  const Row rows[] = {
      {"MMSI 0", 0, 31274070, 2474070, nullptr, 0, 0},
      {"largest MMSI", 999999999, 31274070, 2474070, "52.12345N;4.12345E", 5212345, 412345},
      {"MMSI above nine digits", 1000000000, 31274070, 2474070, nullptr, 0, 0},
      {"90 north", 1, 54000000, 600, "90.00000N;0.00100E", 9000000, 100},
      {"one above 90 north is negative", 1, 54000001, 600, nullptr, 0, 0},
      {"90 south", 1, kTwo27 - 54000000, 600, "90.00000S;0.00100E", -9000000, 100},
      {"180 east", 1, 600, 108000000, "0.00100N;180.00000E", 100, 18000000},
      {"one above 180 east is negative", 1, 600, 108000001, nullptr, 0, 0},
      {"180 west", 1, 600, kTwo28 - 108000000, "0.00100N;180.00000W", 100, -18000000},
      {"not available, 91 and 181", 1, 91 * 600000, 181 * 600000, nullptr, 0, 0},
      {"latitude -3 raw truncates to 0, north", 1, kTwo27 - 3, 600, "0.00000N;0.00100E", 0, 100},
      {"both truncate to 0", 1, 5, kTwo28 - 5, nullptr, 0, 0},
      {"latitude 0 with a longitude", 1, 0, 6, "0.00000N;0.00001E", 0, 1},
      {"latitude -50", 1, kTwo27 - 300, 600, "0.00050S;0.00100E", -50, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReceptionRig rig;
    rig.load(encode_position_report(
        {.mmsi = row.mmsi, .longitude = row.raw_longitude, .latitude = row.raw_latitude}));
    rig.dispatcher.dispatch_message();
    if (row.coordinates == nullptr) {
      EXPECT_EQ(rig.text(), "");
      // MMSI 0 in the first row means that nothing was committed.
      EXPECT_EQ(rig.vessels.VesselTable[0].mmsi, 0);
      EXPECT_EQ(rig.vessels.PendingReport.mmsi, 0);  // never reset
      continue;
    }
    // The semicolons on both sides pin the whole coordinate pair, so extra digits before or after
    // it would fail the search.
    EXPECT_NE(rig.text().find(std::string(";") + row.coordinates + ";"), std::string::npos)
        << rig.text();
    EXPECT_EQ(rig.vessels.PendingReport.latitude, row.latitude);
    EXPECT_EQ(rig.vessels.PendingReport.longitude, row.longitude);
    ASSERT_NE(rig.find(row.mmsi), nullptr);
  }
}

TEST(PositionReportTest, MmsiZeroStopsReadingAtTheMmsi) {
  ReceptionRig rig;
  rig.load(encode_position_report({.mmsi = 0, .longitude = 600, .latitude = 600}));
  rig.dispatcher.dispatch_message();
  // Type (6 bits), repeat indicator (2) and MMSI (30) make 38, so no later field has been read.
  EXPECT_EQ(rig.bits.read_position, 38);
}

TEST(PositionReportTest, SpeedAndCourseTexts) {
  struct Row {
    int value;
    const char* speed;
    const char* course;
  };
  // Each value goes through both formatters, whose limits differ: speed becomes unknown at 1023,
  // course at 3600. Speed is padded with a blank and course with zeros, so 99 gives " 9.9kt" but
  // "009.9".
  const Row rows[] = {
      {0, " 0.0kt", "000.0\xC2\xBA"},     {5, " 0.5kt", "000.5\xC2\xBA"},
      {1000, "100.0kt", "100.0\xC2\xBA"}, {1022, "102.2kt", "102.2\xC2\xBA"},
      {1023, " unk. ", "102.3\xC2\xBA"},  {3599, " unk. ", "359.9\xC2\xBA"},
      {3600, " unk. ", " unk. "},        {4095, " unk. ", " unk. "},
      {99, " 9.9kt", "009.9\xC2\xBA"},    {100, "10.0kt", "010.0\xC2\xBA"},
      {999, "99.9kt", "099.9\xC2\xBA"},   {1234, " unk. ", "123.4\xC2\xBA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    char speed[16];
    char course[16];
    format_speed_text(speed, row.value);
    format_course_text(course, row.value);
    EXPECT_STREQ(speed, row.speed);
    EXPECT_STREQ(course, row.course);
  }
}

TEST(PositionReportTest, RawFieldsArePrintedAndStoredAsRead) {
  ReceptionRig rig;
  rig.load(encode_position_report(example_with([](PositionReportFields& f) {
    f.nav_status = 5;
    f.rate_of_turn = 128;
    f.sog = 1023;
    f.cog = 3600;
    f.heading = 511;
    f.time_stamp = 63;
  })));
  rig.dispatcher.dispatch_message();
  EXPECT_EQ(rig.text(), "123456789;moored    ;128\xC2\xBA'; unk. ;52.12345N;4.12345E; unk. ;"
                        "511\xC2\xBA;63s;2023-11-14 22:13:20\n");
  // The unknown texts exist in the printed line alone; the record keeps the raw 1023 and 3600, so
  // code that reads records has to recognise those values itself.
  const VesselRecord& report = rig.vessels.PendingReport;
  EXPECT_EQ(report.nav_status, 5);
  EXPECT_EQ(report.rate_of_turn, 128);
  EXPECT_EQ(report.sog, 1023);
  EXPECT_EQ(report.cog, 3600);
  EXPECT_EQ(report.heading, 511);
}

}  // namespace
}  // namespace bv
