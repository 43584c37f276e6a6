#include "vessels/vessels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "support/fake_clock.h"

namespace bv {
namespace {

using test::FakeClock;

// ---------------------------------------------------------------------------
// Producers: fill the pending report the way each message kind does
// ---------------------------------------------------------------------------

template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  // Cuts the text to N - 1 characters and terminates it, so an overlong text cannot spill into the
  // next field.
  std::snprintf(field, N, "%s", text.c_str());
}

// The zero defaults are carried values, not NO_DATA: a test that gives just an mmsi still writes
// latitude 0, speed 0 and so on into the row. A time of 0 is different, as it leaves a known row's
// last_heard alone.
struct Position {
  int mmsi;
  int nav_status = 0, latitude = 0, longitude = 0, sog = 0, cog = 0, heading = 0;
  int rate_of_turn = 0;
  int time = 0;
};

// Texts, ship type, dimensions, draught and imo stay as the reset left them, so a commit for a
// known station keeps what an earlier static report stored.
void commit_position(Vessels& v, const Position& p) {
  v.reset_pending_report();
  VesselRecord& r = v.PendingReport;
  r.mmsi = p.mmsi;
  r.nav_status = p.nav_status;
  r.latitude = p.latitude;
  r.longitude = p.longitude;
  r.sog = p.sog;
  r.cog = p.cog;
  r.heading = p.heading;
  r.rate_of_turn = p.rate_of_turn;
  r.last_heard = p.time;
  r.ais_class = 'A';
  v.commit_pending_report();
}

// The default texts are padded to the full field width (20, 7, 20 and 11 characters), because a
// shorter text would be treated as not carried. A test that passes its own name must pad it in the
// same way.
struct Static {
  int mmsi;
  std::string name = "STATIC NAME         ";
  std::string call_sign = "CALL123";
  std::string destination = "SOME PORT           ";
  std::string eta = "MAR14 09:30";
  int imo = 0, ship_type = 0, draught = 0, length = 0, dim_to_bow = 0, beam = 0, dim_to_port = 0;
};

// Status, position and motion stay at NO_DATA and last_heard at 0. A new row therefore gets
// defaults and the clock's time, while a known row keeps its own values.
void commit_static(Vessels& v, const Static& s) {
  v.reset_pending_report();
  VesselRecord& r = v.PendingReport;
  r.mmsi = s.mmsi;
  r.imo = s.imo;
  put(r.name, s.name);
  put(r.call_sign, s.call_sign);
  put(r.destination, s.destination);
  put(r.eta, s.eta);
  r.ship_type = s.ship_type;
  r.draught = s.draught;
  r.length = s.length;
  r.dim_to_bow = s.dim_to_bow;
  r.beam = s.beam;
  r.dim_to_port = s.dim_to_port;
  r.ais_class = 'A';
  v.commit_pending_report();
}

void commit_base_station(Vessels& v, int mmsi, int latitude, int longitude, int time) {
  v.reset_pending_report();
  VesselRecord& r = v.PendingReport;
  r.mmsi = mmsi;
  r.latitude = latitude;
  r.longitude = longitude;
  r.ship_type = 100;  // any code the decoder chooses; merged like every type
  r.nav_status = 14;
  r.last_heard = time;
  r.ais_class = 'S';
  v.commit_pending_report();
}

// Sets neither class nor status, so the class stays the blank written by the reset and a new row
// falls back to status 15.
void commit_test_vessel(Vessels& v, int time) {
  v.reset_pending_report();
  VesselRecord& r = v.PendingReport;
  r.mmsi = 987654300;
  put(r.name, "VENK ALGARVE        ");
  put(r.call_sign, "NOCALL ");
  r.latitude = 3719500;
  r.longitude = -860000;
  r.last_heard = time;
  v.commit_pending_report();
}

// Stops at the first row whose mmsi is 0, so the result is the number of stations only while the
// table has no gaps. The random test checks that separately.
int occupied_rows(const Vessels& v) {
  int n = 0;
  while (n < kTableRows && v.VesselTable[n].mmsi != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Pending report and empty table
// ---------------------------------------------------------------------------

TEST(VesselsTest, ResetMarksEveryFieldNotCarried) {
  FakeClock clock;
  Vessels v(clock);
  // Dirtying the report first makes the reset prove itself: a field it missed would show this
  // pattern instead of the expected value.
  std::memset(&v.PendingReport, 0x5a, sizeof v.PendingReport);  // leftovers of a report
  v.reset_pending_report();
  const VesselRecord& r = v.PendingReport;
  for (std::int32_t value : {r.mmsi, r.nav_status, r.ship_type, r.latitude, r.longitude, r.sog,
                             r.cog, r.heading, r.draught, r.length, r.dim_to_bow, r.beam,
                             r.dim_to_port, r.imo, r.rate_of_turn}) {
    EXPECT_EQ(value, NO_DATA);
  }
  EXPECT_EQ(r.last_heard, 0);
  EXPECT_STREQ(r.name, "");
  EXPECT_STREQ(r.call_sign, "");
  EXPECT_STREQ(r.destination, "");
  EXPECT_STREQ(r.eta, "");
  EXPECT_EQ(r.ais_class, ' ');
}

TEST(VesselsTest, NewAndClearedTablesHaveOnlyZeroBytes) {
  FakeClock clock;
  Vessels v(clock);
  const auto all_zero = [&] {
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.VesselTable.data());
    // Goes over raw bytes rather than fields, so old characters left behind a text's terminator
    // would be noticed too.
    for (std::size_t i = 0; i < sizeof v.VesselTable; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(all_zero());
  commit_test_vessel(v, 1);
  commit_position(v, {.mmsi = 5});
  // Makes sure there is something to erase; without two filled rows the second check would repeat
  // the first one.
  ASSERT_EQ(occupied_rows(v), 2);
  v.clear_table();
  EXPECT_TRUE(all_zero());
}

// ---------------------------------------------------------------------------
// A new station gets a complete row
// ---------------------------------------------------------------------------

TEST(VesselsTest, PositionReportCreatesRowWithDefaultTexts) {
  // The clock is 23 seconds ahead of the report's time, so the last_heard check can tell which of
  // the two was stored.
  FakeClock clock(1700000123);
  Vessels v(clock);
  commit_position(v, {.mmsi = 2345678, .nav_status = 5, .latitude = -123, .longitude = 456,
                      .sog = 102, .cog = 3599, .heading = 511, .rate_of_turn = -127,
                      .time = 1700000100});
  const VesselRecord& row = v.VesselTable[0];
  EXPECT_EQ(row.mmsi, 2345678);
  EXPECT_STREQ(row.name, "002345678           ");
  // Default texts fill the field's width like carried ones: "unknown" is already 7 characters
  // here, while the eta below gets 4 blanks to reach 11.
  EXPECT_STREQ(row.call_sign, "unknown");
  EXPECT_STREQ(row.destination, "unknown             ");
  EXPECT_STREQ(row.eta, "unknown    ");
  EXPECT_EQ(row.nav_status, 5);
  EXPECT_EQ(row.latitude, -123);
  EXPECT_EQ(row.longitude, 456);
  EXPECT_EQ(row.sog, 102);
  EXPECT_EQ(row.cog, 3599);
  EXPECT_EQ(row.heading, 511);
  EXPECT_EQ(row.rate_of_turn, -127);
  // Fields the report did not carry become 0 in a new row; the NO_DATA marker must not reach the
  // table.
  for (std::int32_t value :
       {row.ship_type, row.draught, row.length, row.dim_to_bow, row.beam, row.dim_to_port,
        row.imo}) {
    EXPECT_EQ(value, 0);
  }
  // A new row is stamped with the clock, not with the report's own time.
  EXPECT_EQ(row.last_heard, 1700000123);
  EXPECT_EQ(row.ais_class, 'A');
  EXPECT_EQ(occupied_rows(v), 1);
}

TEST(VesselsTest, StaticReportCreatesRowStampedWithClockAndStatusUndefined) {
  FakeClock clock(1700000500);
  Vessels v(clock);
  commit_static(v, {.mmsi = 211000001, .imo = 9074729, .ship_type = 70, .draught = 95,
                    .length = 180, .dim_to_bow = 150, .beam = 28, .dim_to_port = 14});
  const VesselRecord& row = v.VesselTable[0];
  EXPECT_STREQ(row.name, "STATIC NAME         ");
  EXPECT_STREQ(row.call_sign, "CALL123");
  EXPECT_STREQ(row.destination, "SOME PORT           ");
  EXPECT_STREQ(row.eta, "MAR14 09:30");
  EXPECT_EQ(row.imo, 9074729);
  EXPECT_EQ(row.ship_type, 70);
  EXPECT_EQ(row.draught, 95);
  EXPECT_EQ(row.length, 180);
  EXPECT_EQ(row.dim_to_bow, 150);
  EXPECT_EQ(row.beam, 28);
  EXPECT_EQ(row.dim_to_port, 14);
  // A new row without a status gets 15, the AIS code for "not defined", because 0 is a real
  // status. The other missing numbers below do become 0.
  EXPECT_EQ(row.nav_status, 15);
  for (std::int32_t value : {row.latitude, row.longitude, row.sog, row.cog, row.heading,
                             row.rate_of_turn}) {
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(row.last_heard, 1700000500);
}

TEST(VesselsTest, TestVesselTakesRowZeroAndKeepsBlankClass) {
  FakeClock clock;
  Vessels v(clock);
  commit_test_vessel(v, static_cast<int>(clock.now()));
  commit_test_vessel(v, static_cast<int>(clock.now()));  // "-t" twice: same row
  ASSERT_EQ(occupied_rows(v), 1);
  const VesselRecord& row = v.VesselTable[0];
  EXPECT_EQ(row.mmsi, 987654300);
  EXPECT_STREQ(row.name, "VENK ALGARVE        ");
  EXPECT_STREQ(row.call_sign, "NOCALL ");
  EXPECT_EQ(row.latitude, 3719500);
  EXPECT_EQ(row.longitude, -860000);
  EXPECT_EQ(row.nav_status, 15);
  EXPECT_EQ(row.ais_class, ' ');
}

TEST(VesselsTest, NewStationsFillRowsInOrder) {
  FakeClock clock;
  Vessels v(clock);
  const int mmsis[] = {111, 222, 333};
  for (int mmsi : mmsis) commit_position(v, {.mmsi = mmsi, .time = 1});
  commit_position(v, {.mmsi = 222, .time = 2});  // known: no new row
  ASSERT_EQ(occupied_rows(v), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.VesselTable[i].mmsi, mmsis[i]);
}

// Nine digits at least, then blanks to the field's width: a ten-digit MMSI
// keeps all its digits and loses a blank.
TEST(VesselsTest, UnnamedStationIsCalledByItsMmsiAtEveryLength) {
  struct Row {
    int mmsi;
    const char* name;
  };
  const Row rows[] = {
      {1, "000000001           "},          {42, "000000042           "},
      {12345678, "012345678           "},   {123456789, "123456789           "},
      {999999999, "999999999           "},  {1000000000, "1000000000          "},
      {1073741823, "1073741823          "},  // the largest 30-bit MMSI
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mmsi);
    // A fresh table for each case puts the station in row 0.
    FakeClock clock;
    Vessels v(clock);
    commit_position(v, {.mmsi = row.mmsi});
    EXPECT_STREQ(v.VesselTable[0].name, row.name);
    // The terminator sits right after the 20 characters, also for ten-digit numbers, where 10
    // digits are followed by 10 blanks.
    EXPECT_EQ(v.VesselTable[0].name[kNameLength], '\0');
  }
}

// ---------------------------------------------------------------------------
// A known station keeps what the report does not carry
// ---------------------------------------------------------------------------

TEST(VesselsTest, StaticThenPositionKeepsTextsAndTakesMotion) {
  FakeClock clock(1700000000);
  Vessels v(clock);
  const Static s{.mmsi = 244000123, .imo = 1234567, .ship_type = 30, .draught = 41, .length = 25,
                 .dim_to_bow = 10, .beam = 7, .dim_to_port = 3};
  commit_static(v, s);
  // Three different times are now in play: the row was stamped 1700000000, the clock says
  // 1700000030 and the report will say 1700000025. The last check can therefore tell a kept stamp,
  // a clock reading and the report's time apart.
  clock.advance_seconds(30);
  const Position p{.mmsi = 244000123, .nav_status = 7, .latitude = 5200000, .longitude = 420000,
                   .sog = 55, .cog = 1800, .heading = 179, .rate_of_turn = 4,
                   .time = 1700000025};  // decoded slightly before the clock moved on
  commit_position(v, p);
  ASSERT_EQ(occupied_rows(v), 1);
  const VesselRecord& row = v.VesselTable[0];
  // Comparing with a std::string compares contents up to the terminator, including the trailing
  // blanks.
  EXPECT_EQ(row.name, s.name);
  EXPECT_EQ(row.call_sign, s.call_sign);
  EXPECT_EQ(row.destination, s.destination);
  EXPECT_EQ(row.eta, s.eta);
  EXPECT_EQ(row.imo, s.imo);
  EXPECT_EQ(row.ship_type, s.ship_type);
  EXPECT_EQ(row.draught, s.draught);
  EXPECT_EQ(row.length, s.length);
  EXPECT_EQ(row.dim_to_bow, s.dim_to_bow);
  EXPECT_EQ(row.beam, s.beam);
  EXPECT_EQ(row.dim_to_port, s.dim_to_port);
  EXPECT_EQ(row.nav_status, p.nav_status);
  EXPECT_EQ(row.latitude, p.latitude);
  EXPECT_EQ(row.longitude, p.longitude);
  EXPECT_EQ(row.sog, p.sog);
  EXPECT_EQ(row.cog, p.cog);
  EXPECT_EQ(row.heading, p.heading);
  EXPECT_EQ(row.rate_of_turn, p.rate_of_turn);
  // A known station takes the report's time, not the clock.
  EXPECT_EQ(row.last_heard, p.time);
}

TEST(VesselsTest, StaticForKnownStationLeavesLastHeardAndPosition) {
  FakeClock clock(1700000000);
  Vessels v(clock);
  const Position p{.mmsi = 244000123, .nav_status = 0, .latitude = 100, .longitude = 200,
                   .sog = 3, .cog = 4, .heading = 5, .rate_of_turn = 6, .time = 1700000000};
  commit_position(v, p);
  // Saved before the clock moves: if the static report stamped the row again, last_heard would
  // read 1700000120 instead of 1700000000.
  const int heard = v.VesselTable[0].last_heard;
  clock.advance_seconds(120);
  const Static s{.mmsi = 244000123, .name = "NEW NAME            ", .ship_type = 52,
                 .length = 33};
  commit_static(v, s);
  const VesselRecord& row = v.VesselTable[0];
  EXPECT_EQ(row.last_heard, heard);
  EXPECT_EQ(row.name, s.name);
  EXPECT_EQ(row.ship_type, 52);
  EXPECT_EQ(row.length, 33);
  // Not 15: the default status is only for a station seen for the first time.
  EXPECT_EQ(row.nav_status, p.nav_status);
  EXPECT_EQ(row.latitude, p.latitude);
  EXPECT_EQ(row.longitude, p.longitude);
  EXPECT_EQ(row.rate_of_turn, p.rate_of_turn);
}

// The class has no "not carried" value. A blank overwrites the stored class, while the unset
// longitude in the same report leaves the row's longitude as it was.
TEST(VesselsTest, ClassFollowsTheLatestReportEvenWhenBlank) {
  FakeClock clock;
  Vessels v(clock);
  commit_base_station(v, 2632000, 4000000, -900000, 10);
  EXPECT_EQ(v.VesselTable[0].ais_class, 'S');
  EXPECT_EQ(v.VesselTable[0].ship_type, 100);
  EXPECT_EQ(v.VesselTable[0].nav_status, 14);
  // A report that sets no class (as the test vessel does) replaces it with a blank.
  v.reset_pending_report();
  v.PendingReport.mmsi = 2632000;
  v.PendingReport.latitude = 4000001;
  v.commit_pending_report();
  EXPECT_EQ(v.VesselTable[0].ais_class, ' ');
  EXPECT_EQ(v.VesselTable[0].latitude, 4000001);
  EXPECT_EQ(v.VesselTable[0].longitude, -900000);
  // The base station's time of 10 was not used when the row was made, and the second report's time
  // of 0 changes nothing, so the first stamp is still there.
  EXPECT_EQ(v.VesselTable[0].last_heard, clock.now());  // new row: the clock
}

// ---------------------------------------------------------------------------
// A text is carried only at its full length
// ---------------------------------------------------------------------------

struct TextCase {
  // One text field and how to reach it. The accessor works on the pending report and on table rows
  // alike, since both are VesselRecord; the width leaves out the terminator.
  const char* field;
  char* (*in_report)(VesselRecord&);
  std::size_t width;
  const char* new_row_default;
};

// The name default is built from the station's number, so these expectations hold for mmsi 777,
// which the test below must use.
const TextCase kTextCases[] = {
    {"name", [](VesselRecord& r) -> char* { return r.name; }, kNameLength, "000000777           "},
    {"call_sign", [](VesselRecord& r) -> char* { return r.call_sign; }, kCallSignLength, "unknown"},
    {"destination", [](VesselRecord& r) -> char* { return r.destination; }, kDestinationLength,
     "unknown             "},
    {"eta", [](VesselRecord& r) -> char* { return r.eta; }, kEtaLength, "unknown    "},
};

// Runs one station through four commits per field: a short text gives the default, a full one
// replaces it, a short one leaves the full one standing, and blanks of full length replace it
// again. The order matters, because each step starts from the row the previous one left.
TEST(VesselsTest, ShortTextIsNotCarriedFullLengthTextIs) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.field);
    FakeClock clock;
    Vessels v(clock);
    const std::string full(c.width, 'Q');
    const std::string short_text(c.width - 1, 'S');
    const std::string blanks(c.width, ' ');  // trailing blanks count toward the length

    v.reset_pending_report();
    v.PendingReport.mmsi = 777;
    // The other three texts stay empty after the reset, so just the field under test can change.
    // The copy fits, as the texts are no longer than the width.
    std::strcpy(c.in_report(v.PendingReport), short_text.c_str());
    v.commit_pending_report();
    EXPECT_EQ(c.in_report(v.VesselTable[0]), std::string(c.new_row_default));

    v.reset_pending_report();
    v.PendingReport.mmsi = 777;
    std::strcpy(c.in_report(v.PendingReport), full.c_str());
    v.commit_pending_report();
    EXPECT_EQ(c.in_report(v.VesselTable[0]), full);

    v.reset_pending_report();
    v.PendingReport.mmsi = 777;
    std::strcpy(c.in_report(v.PendingReport), short_text.c_str());
    v.commit_pending_report();
    EXPECT_EQ(c.in_report(v.VesselTable[0]), full);

    v.reset_pending_report();
    v.PendingReport.mmsi = 777;
    std::strcpy(c.in_report(v.PendingReport), blanks.c_str());
    v.commit_pending_report();
    // A comparison that trimmed blanks before measuring would take this text as empty and keep the
    // Q's.
    EXPECT_EQ(c.in_report(v.VesselTable[0]), blanks);

    // A report created with a full text for a new station takes it as it stands.
    v.reset_pending_report();
    v.PendingReport.mmsi = 778;
    std::strcpy(c.in_report(v.PendingReport), full.c_str());
    v.commit_pending_report();
    // Station 778 is new while 777 holds row 0, so it lands in row 1.
    EXPECT_EQ(c.in_report(v.VesselTable[1]), full);
  }
}

TEST(VesselsTest, UnterminatedTextInReportDoesNotOverrun) {
  FakeClock clock;
  Vessels v(clock);
  v.reset_pending_report();
  v.PendingReport.mmsi = 42;
  // A producer that forgot the terminator: the row still ends within its width.
  std::memset(v.PendingReport.name, 'N', sizeof v.PendingReport.name);
  // sizeof covers the terminator's byte as well, so nothing inside the field ends the text.
  std::memset(v.PendingReport.call_sign, 'C', sizeof v.PendingReport.call_sign);
  v.commit_pending_report();
  // A row text without its terminator would make strlen run on into whatever follows and give a
  // greater length.
  EXPECT_EQ(std::strlen(v.VesselTable[0].call_sign), static_cast<std::size_t>(kCallSignLength));
  EXPECT_EQ(std::strlen(v.VesselTable[0].name), static_cast<std::size_t>(kNameLength));
}

// NO_DATA is also a possible latitude, and the table cannot tell the two apart: such a value
// counts as not carried and the old latitude stays. The rest of the report is still merged, as the
// new time of 6 shows.
TEST(VesselsTest, IntegerFieldHoldingNoDataIsNotCarried) {
  FakeClock clock;
  Vessels v(clock);
  commit_position(v, {.mmsi = 9, .latitude = 123456, .time = 5});
  commit_position(v, {.mmsi = 9, .latitude = NO_DATA, .time = 6});  // -0.00999 degree
  EXPECT_EQ(v.VesselTable[0].latitude, 123456);
  EXPECT_EQ(v.VesselTable[0].last_heard, 6);
}

// ---------------------------------------------------------------------------
// Full table: eviction of the row heard longest ago
// ---------------------------------------------------------------------------

class FullTableTest : public ::testing::Test {
 protected:
  static constexpr int kNow = 1700001000;
  // Declared before the table because members are built in order and the table is constructed from
  // the clock. It stands still at kNow, so a new row's stamp is exactly that.
  FakeClock clock{kNow};
  Vessels v{clock};

  // Row i holds mmsi 1000 + i heard at kNow - 500 + i, unless overridden.
  void fill() {
    for (int i = 0; i < kTableRows; ++i) commit_position(v, {.mmsi = 1000 + i});
    ASSERT_EQ(occupied_rows(v), kTableRows);
    for (int i = 0; i < kTableRows; ++i) v.set_heard_time(i, kNow - 500 + i);
  }
  void newcomer(int mmsi = 5555) { commit_position(v, {.mmsi = mmsi, .time = kNow}); }
  // Rows other than `row` still hold their original stations.
  void expect_only_row_replaced(int row, int mmsi) {
    for (int i = 0; i < kTableRows; ++i) {
      EXPECT_EQ(v.VesselTable[i].mmsi, i == row ? mmsi : 1000 + i) << "row " << i;
    }
    EXPECT_EQ(v.VesselTable[row].last_heard, kNow);
    EXPECT_STREQ(v.VesselTable[row].call_sign, "unknown");  // nothing of the victim left
  }
};

TEST_F(FullTableTest, EvictsTheRowHeardLongestAgo) {
  struct Row {
    const char* what;
    int oldest_row;
  };
  for (const Row& c : {Row{"first", 0}, Row{"middle", 57}, Row{"last", 99}}) {
    SCOPED_TRACE(c.what);
    v.clear_table();
    fill();
    v.set_heard_time(c.oldest_row, kNow - 10000);
    newcomer();
    expect_only_row_replaced(c.oldest_row, 5555);
  }
}

TEST_F(FullTableTest, TieGoesToTheLowestRow) {
  fill();
  v.set_heard_time(80, kNow - 9000);
  v.set_heard_time(30, kNow - 9000);
  v.set_heard_time(60, kNow - 9000);
  newcomer();
  expect_only_row_replaced(30, 5555);
}

TEST_F(FullTableTest, ClockSetBackReplacesRowZero) {
  fill();
  // Every station heard now or "in the future": nothing is older than now, so the
  // earliest of them (row 50) is not chosen; row 0 is.
  for (int i = 0; i < kTableRows; ++i) v.set_heard_time(i, kNow + 100 - i);
  v.set_heard_time(50, kNow);
  newcomer();
  expect_only_row_replaced(0, 5555);
}

TEST_F(FullTableTest, KnownStationIsUpdatedNotEvicted) {
  fill();
  // The station sits in the last row, so the commit has to look through the whole table before it
  // may decide to evict.
  commit_position(v, {.mmsi = 1000 + 99, .sog = 77, .time = kNow});
  for (int i = 0; i < kTableRows; ++i) EXPECT_EQ(v.VesselTable[i].mmsi, 1000 + i);
  EXPECT_EQ(v.VesselTable[99].sog, 77);
}

TEST_F(FullTableTest, EvictedStationReturnsAsNew) {
  fill();
  newcomer(5555);  // evicts row 0 (mmsi 1000)
  // Row 0 now carries kNow and row 1, at kNow - 499, has become the oldest.
  commit_static(v, {.mmsi = 1000, .name = "BACK AGAIN          "});
  // Row 1 is now the oldest, so the returning station lands there as a new row.
  EXPECT_EQ(v.VesselTable[1].mmsi, 1000);
  EXPECT_STREQ(v.VesselTable[1].name, "BACK AGAIN          ");
  // The evicted row had status 0, so 15 shows that the row was built anew and not merged.
  EXPECT_EQ(v.VesselTable[1].nav_status, 15);
  EXPECT_EQ(v.VesselTable[1].last_heard, kNow);
  EXPECT_EQ(v.VesselTable[0].mmsi, 5555);
}

// ---------------------------------------------------------------------------
// Invariants after many random commits
// ---------------------------------------------------------------------------

void expect_invariants(const Vessels& v) {
  // Walks the occupied rows up to the first empty one, then requires the remaining rows to be
  // empty as well. A failed ASSERT leaves just this function, so the caller has to wrap the call
  // to stop its own loop.
  std::set<int> seen;
  int r = 0;
  for (; r < kTableRows && v.VesselTable[r].mmsi != 0; ++r) {
    const VesselRecord& row = v.VesselTable[r];
    ASSERT_TRUE(seen.insert(row.mmsi).second) << "duplicate mmsi " << row.mmsi;
    for (std::int32_t value :
         {row.nav_status, row.ship_type, row.latitude, row.longitude, row.sog, row.cog,
          row.heading, row.draught, row.length, row.dim_to_bow, row.beam, row.dim_to_port,
          row.imo, row.rate_of_turn}) {
      ASSERT_NE(value, NO_DATA) << "row " << r;
    }
    // Holds even for reports with time 0, since a new row takes the clock's time and a known one
    // keeps what it had.
    ASSERT_NE(row.last_heard, 0) << "row " << r;
    // Texts enter a row at full width or as padded defaults, so a shorter one means a bad merge.
    // strnlen stops at the field's end, so a missing terminator fails the check instead of reading
    // on.
    ASSERT_EQ(strnlen(row.name, sizeof row.name), std::size_t{kNameLength}) << "row " << r;
    ASSERT_EQ(strnlen(row.call_sign, sizeof row.call_sign), std::size_t{kCallSignLength});
    ASSERT_EQ(strnlen(row.destination, sizeof row.destination), std::size_t{kDestinationLength});
    ASSERT_EQ(strnlen(row.eta, sizeof row.eta), std::size_t{kEtaLength});
  }
  for (; r < kTableRows; ++r) ASSERT_EQ(v.VesselTable[r].mmsi, 0) << "gap before row " << r;
}

std::string random_text(std::mt19937& rng, std::size_t width) {
  // Mostly full texts, sometimes short (not carried) or empty.
  std::size_t length = width;
  // 0 gives an empty text, 1 a length from 0 to width - 1, and 2 or 3 the full width, so about
  // half the texts are carried.
  const int pick = static_cast<int>(rng() % 4);
  if (pick == 0) length = 0;
  if (pick == 1) length = rng() % width;
  std::string text(length, ' ');
  // Characters run from the blank (32) to the underscore (95). None is a terminator, so the text
  // keeps the length drawn above.
  for (char& c : text) c = static_cast<char>(' ' + rng() % 64);
  return text;
}

// About one value in three is replaced by the "not carried" marker, so known rows are merged from
// partial reports.
int maybe(std::mt19937& rng, int value) { return rng() % 3 == 0 ? NO_DATA : value; }

// A step of the wall clock moves every occupied row's time by as much; the
// field keeps a time it can hold, and empty rows stay all zero.
TEST(VesselsTest, ShiftedHeardTimesKeepEachRowsAge) {
  const struct {
    std::int32_t heard;
    std::int64_t step;
    std::int32_t after;
  } cases[] = {
      {1700000000, -3600, 1699996400},
      {1700000000, 86400, 1700086400},
      {100, -3600, 1},
      {INT32_MAX - 10, 3600, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    FakeClock clock;
    Vessels v(clock);
    commit_base_station(v, 2000, 100, 100, c.heard);
    v.set_heard_time(0, c.heard);  // a new row takes the clock's time
    v.shift_heard_times(c.step);
    EXPECT_EQ(c.after, v.VesselTable[0].last_heard);
    EXPECT_EQ(2000, v.VesselTable[0].mmsi);
    const VesselRecord empty{};
    EXPECT_EQ(0, std::memcmp(&empty, &v.VesselTable[1], sizeof empty));
  }
}

TEST(VesselsRandomTest, InvariantsHoldAfterManyCommits) {
  // A fixed seed gives the same sequence in each run, so a failing step can be reproduced.
  std::mt19937 rng(20240611);
  FakeClock clock(1700000000);
  Vessels v(clock);
  for (int step = 0; step < 8000; ++step) {
    // Time mostly moves forward; now and then the wall clock is stepped back.
    if (rng() % 500 == 0) {
      clock.set_wall(clock.now() - static_cast<std::time_t>(rng() % 3600));
    } else {
      // Steps of 0 to 2 seconds let several stations share a second, which produces ties in the
      // eviction search.
      clock.advance_seconds(rng() % 3);
    }
    v.reset_pending_report();
    VesselRecord& r = v.PendingReport;
    const int mmsi = 1 + static_cast<int>(rng() % 180);  // more stations than rows
    r.mmsi = mmsi;
    put(r.name, random_text(rng, kNameLength));
    put(r.call_sign, random_text(rng, kCallSignLength));
    put(r.destination, random_text(rng, kDestinationLength));
    put(r.eta, random_text(rng, kEtaLength));
    for (std::int32_t* field :
         {&r.nav_status, &r.ship_type, &r.latitude, &r.longitude, &r.sog, &r.cog, &r.heading,
          &r.draught, &r.length, &r.dim_to_bow, &r.beam, &r.dim_to_port, &r.imo,
          &r.rate_of_turn}) {
      *field = maybe(rng, static_cast<int>(rng() % 2000) - 1000);
    }
    // A quarter of the reports carry no time, as static reports do.
    r.last_heard = rng() % 4 == 0 ? 0 : static_cast<std::int32_t>(clock.now());
    // Picks one character of the string by index: 'A', 'S' or a blank.
    r.ais_class = "AS "[rng() % 3];
    VesselRecord before;
    // Copies the raw bytes so that the comparison after the commit covers the entire report; a
    // commit reads the report and must leave it as it was.
    std::memcpy(&before, &r, sizeof before);
    v.commit_pending_report();

    ASSERT_EQ(std::memcmp(&before, &v.PendingReport, sizeof before), 0) << "report changed";
    int found = 0;
    // Counts the rows holding this station: 0 would mean the report was lost, 2 that a known
    // station got a second row.
    for (const VesselRecord& row : v.VesselTable) found += row.mmsi == mmsi;
    ASSERT_EQ(found, 1) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(expect_invariants(v)) << "step " << step;
  }
  // With 180 stations and 8000 commits the table must have filled up, so the eviction path was
  // really exercised.
  EXPECT_EQ(occupied_rows(v), kTableRows);
}

// A wall clock that counts its readings.
class CountingClock final : public Clock {
 public:
  std::time_t now() override {
    ++readings;
    return wall;
  }
  std::int64_t monotonic_ms() override { return 0; }
  void sleep_ms(std::int64_t) override {}
  // The test reads and moves this directly, because going through now() would add to the count it
  // wants to check.
  std::time_t wall = 1700000000;
  int readings = 0;
};

// The row a commit must take, worked out the plain way: the station's row or
// the first empty one; in a full table the row heard longest ago before now,
// the lowest on ties, and row 0 when none was heard before now.
int expected_row(const VesselRows& rows, int mmsi, std::time_t now) {
  // One pass can look for both because rows fill without gaps: once an empty row is reached, the
  // station cannot be further down.
  for (int r = 0; r < kTableRows; ++r) {
    if (rows[r].mmsi == mmsi || rows[r].mmsi == 0) return r;
  }
  std::int32_t oldest = static_cast<std::int32_t>(now);
  int victim = 0;
  for (int r = 0; r < kTableRows; ++r) {
    // Strictly older, so the first of several equal times stays chosen. With now at 100, times of
    // 100, 97, 97 and 105 give row 1; times of 100 and 105 give row 0, where the victim started.
    if (rows[r].last_heard < oldest) {
      oldest = rows[r].last_heard;
      victim = r;
    }
  }
  return victim;
}

// Many stations on a coarse clock that sometimes steps back, and rows whose
// times are set by hand to tie, lie ahead of now or sit at 0: every commit
// takes the row worked out above and touches no other, and the clock is read
// only for a new station.
TEST(VesselsRandomTest, CommitTakesTheSameRowAsAPlainSearch) {
  std::mt19937 rng(7031);
  CountingClock clock;
  Vessels v(clock);
  int evictions = 0;
  int ties = 0;
  for (int step = 0; step < 6000; ++step) {
    if (rng() % 50 == 0) clock.wall -= static_cast<std::time_t>(rng() % 40);
    clock.wall += static_cast<std::time_t>(rng() % 2);
    if (rng() % 20 == 0) {
      const int row = static_cast<int>(rng() % kTableRows);
      const std::int32_t times[] = {0, static_cast<std::int32_t>(clock.wall),
                                    static_cast<std::int32_t>(clock.wall) + 5,
                                    v.VesselTable[rng() % kTableRows].last_heard};
      v.set_heard_time(row, times[rng() % 4]);
    }
    const int mmsi = 1 + static_cast<int>(rng() % 160);
    const bool position = rng() % 4 != 0;
    v.reset_pending_report();
    v.PendingReport.mmsi = mmsi;
    v.PendingReport.last_heard = position ? static_cast<std::int32_t>(clock.wall) : 0;

    const VesselRows before = v.VesselTable;
    const int row = expected_row(before, mmsi, clock.wall);
    const bool known = before[row].mmsi == mmsi;
    const bool evicts = !known && before[row].mmsi != 0;
    if (evicts) {
      ++evictions;
      const std::int32_t oldest = before[row].last_heard;
      for (int r = row + 1; r < kTableRows; ++r) ties += before[r].last_heard == oldest;
    }
    const int readings = clock.readings;
    v.commit_pending_report();

    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(v.VesselTable[row].mmsi, mmsi);
    for (int r = 0; r < kTableRows; ++r) {
      if (r != row) {
        ASSERT_EQ(std::memcmp(&v.VesselTable[r], &before[r], sizeof before[r]), 0) << "row " << r;
      }
    }
    // A new station's time, and "now" for the victim search when it evicts.
    ASSERT_EQ(clock.readings - readings, known ? 0 : evicts ? 2 : 1);
  }
  EXPECT_GT(evictions, 1000);  // the table was full most of the time
  EXPECT_GT(ties, 50);         // and the lowest row won a tie often
}

// The row heard longest ago is kept as the times change: also after the
// clock's steps move every row (some to 1 or INT32_MAX, into ties) and after
// the table is cleared, each new station takes the row a plain search finds.
TEST(VesselsRandomTest, EvictionFollowsShiftedAndClearedTimes) {
  std::mt19937 rng(4417);
  CountingClock clock;
  Vessels v(clock);
  int evictions = 0;
  for (int step = 0; step < 6000; ++step) {
    clock.wall += static_cast<std::time_t>(rng() % 3);
    if (rng() % 40 == 0) {
      const std::int64_t steps[] = {-3600, 5, 86400, -2000000000LL, 2000000000LL};
      const std::int64_t seconds = steps[rng() % 5];
      v.shift_heard_times(seconds);
      if (seconds > -100000 && seconds < 100000) clock.wall += seconds;
    }
    if (step % 2500 == 2499) v.clear_table();
    v.reset_pending_report();
    v.PendingReport.mmsi = 1 + static_cast<int>(rng() % 300);
    v.PendingReport.last_heard = rng() % 4 != 0 ? static_cast<std::int32_t>(clock.wall) : 0;
    const VesselRows before = v.VesselTable;
    const int row = expected_row(before, v.PendingReport.mmsi, clock.wall);
    evictions += before[row].mmsi != 0 && before[row].mmsi != v.PendingReport.mmsi;
    const int mmsi = v.PendingReport.mmsi;
    v.commit_pending_report();
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(v.VesselTable[row].mmsi, mmsi);
  }
  EXPECT_GT(evictions, 1000);
}

}  // namespace
}  // namespace bv
