#include "ais/base_station_report.h"

#include <gtest/gtest.h>

#include <string>

#include "support/reception_rig.h"

namespace bv {
namespace {

using test::BaseStationFields;
using test::encode_base_station_report;
using test::ReceptionRig;

// The worked example: 50 N, 10 W.
const BaseStationFields& kExample = test::kWorkedBaseStation;

TEST(BaseStationReportTest, WorkedExampleLinesAndReport) {
  ReceptionRig rig;
  rig.load(encode_base_station_report(kExample));
  rig.dispatcher.dispatch_message();
  EXPECT_EQ(rig.text(), "002320001;Base station 2010-05-04;03:02:01;50.00000N;10.00000W;fix 1;"
                        "2023-11-14 22:13:20\n");
  EXPECT_EQ(rig.bits.read_position, 138);

  const VesselRecord& report = rig.vessels.PendingReport;
  EXPECT_EQ(report.mmsi, 2320001);
  EXPECT_EQ(report.latitude, 5000000);
  EXPECT_EQ(report.longitude, -1000000);
  EXPECT_EQ(report.ship_type, 130);
  EXPECT_EQ(report.nav_status, 14);
  EXPECT_EQ(report.last_heard, rig.clock.now());
  EXPECT_EQ(report.ais_class, 'S');
  for (std::int32_t field : {report.sog, report.cog, report.heading, report.rate_of_turn,
                             report.draught, report.imo, report.length}) {
    EXPECT_EQ(field, NO_DATA);
  }

  ReceptionRig verbose({.verbose = 1, .decode_log = 0});
  verbose.load(encode_base_station_report(kExample));
  verbose.dispatcher.dispatch_message();
  EXPECT_EQ(verbose.text(), "002320001;Base station;2023-11-14 22:13:20\n");
}

TEST(BaseStationReportTest, DateAndTimeArePrintedAsRead) {
  ReceptionRig rig;
  BaseStationFields fields = kExample;
  fields.year = 0;
  fields.month = 0;
  fields.day = 0;
  fields.hour = 24;
  fields.minute = 60;
  fields.second = 60;
  rig.load(encode_base_station_report(fields));
  rig.dispatcher.dispatch_message();
  EXPECT_NE(rig.text().find(";Base station 0000-00-00;24:60:60;"), std::string::npos);
  EXPECT_NE(rig.find(2320001), nullptr);
}

TEST(BaseStationReportTest, Rejections) {
  struct Row {
    const char* what;
    int mmsi;
    int raw_latitude;
    int raw_longitude;
    bool accepted;
  };
  const Row rows[] = {
      {"MMSI 0", 0, 30000000, 600, false},
      {"largest MMSI", 999999999, 30000000, 600, true},
      {"MMSI above nine digits", 1000000000, 30000000, 600, false},
      {"90 north", 7, 54000000, 600, true},
      {"one above 90 north", 7, 54000001, 600, false},
      {"one above 180 east", 7, 600, 108000001, false},
      {"-3 raw with longitude 0 is 0/0", 7, (1 << 27) - 3, 0, false},
      {"not available, 91 and 181", 7, 91 * 600000, 181 * 600000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReceptionRig rig;
    BaseStationFields fields = kExample;
    fields.mmsi = row.mmsi;
    fields.latitude = row.raw_latitude;
    fields.longitude = row.raw_longitude;
    rig.load(encode_base_station_report(fields));
    rig.dispatcher.dispatch_message();
    EXPECT_EQ(rig.text().empty(), !row.accepted);
    EXPECT_EQ(rig.find(row.mmsi) != nullptr, row.accepted);
  }
}

TEST(BaseStationReportTest, SouthAndFractions) {
  ReceptionRig rig;
  BaseStationFields fields = kExample;
  fields.latitude = (1 << 27) - 300;  // -50 in 1/100000 degree
  fields.longitude = 6;
  rig.load(encode_base_station_report(fields));
  rig.dispatcher.dispatch_message();
  EXPECT_NE(rig.text().find(";0.00050S;0.00001E;fix 1;"), std::string::npos) << rig.text();
}

TEST(BaseStationReportTest, KnownStationKeepsItsRowAndIsRenewed) {
  ReceptionRig rig;
  rig.load(encode_base_station_report(kExample));
  rig.dispatcher.dispatch_message();
  rig.clock.advance_seconds(30);
  BaseStationFields moved = kExample;
  moved.latitude = 30000600;
  rig.load(encode_base_station_report(moved));
  rig.dispatcher.dispatch_message();
  EXPECT_EQ(rig.vessels.VesselTable[0].mmsi, 2320001);
  EXPECT_EQ(rig.vessels.VesselTable[0].latitude, 5000100);
  EXPECT_EQ(rig.vessels.VesselTable[0].last_heard, rig.clock.now());
  EXPECT_EQ(rig.vessels.VesselTable[1].mmsi, 0);
}

}  // namespace
}  // namespace bv
