#include "upload/upload_form.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace bv {
namespace {

using test::FakeClock;

constexpr int kNow = 1700000000;
constexpr int kCutoff = kNow - 60;
constexpr int kSerial = 134507;

// Where each text starts in a line whose numbers all fit their widths.
constexpr std::size_t kLineLength = 164;
constexpr std::size_t kNameAt = 88;
constexpr std::size_t kCallSignAt = 109;
constexpr std::size_t kDestinationAt = 117;
constexpr std::size_t kEtaAt = 138;

std::string header(int lines, int extra_code = '0', int now = kNow) {
  return "Lines=" + std::to_string(lines) + "&Reg=" + std::to_string(kSerial) +
         "&Extracode=" + std::to_string(extra_code) + "&Ver=2.3&Tt=" + std::to_string(now);
}

// A full, valid row as the merge leaves it.
VesselRecord row(int mmsi, int last_heard) {
  VesselRecord r{};
  r.mmsi = mmsi;
  char name[40];
  std::snprintf(name, sizeof name, "%09d           ", mmsi);
  std::memcpy(r.name, name, kNameLength);  // a ten-digit or negative mmsi is cut
  r.name[kNameLength] = '\0';
  std::strcpy(r.call_sign, "unknown");
  std::strcpy(r.destination, "unknown             ");
  std::strcpy(r.eta, "unknown    ");
  r.nav_status = 15;
  r.last_heard = last_heard;
  return r;
}

// The form is large; keep it off the stack.
struct Built {
  std::unique_ptr<UploadForm> form = std::make_unique<UploadForm>();
  std::string text() const {
    return std::string(form->text, static_cast<std::size_t>(form->length));
  }
  // The vessel lines, each starting with "&line".
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    const std::string all = text();
    std::size_t at = all.find("&line");
    while (at != std::string::npos) {
      const std::size_t next = all.find("&line", at + 1);
      result.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    return result;
  }
};

Built build(const VesselRows& table, int cutoff = kCutoff, int extra_code = '0') {
  Built b;
  build_upload_form(table, count_fresh_vessels(table, cutoff), cutoff, kNow, kSerial, extra_code,
                    *b.form);
  return b;
}

VesselRows empty_table() {
  VesselRows t;
  std::memset(t.data(), 0, sizeof t);
  return t;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(UploadFormTest, TestVesselIsSentExactly) {
  FakeClock clock(kNow - 5);
  Vessels vessels(clock);
  vessels.reset_pending_report();
  VesselRecord& r = vessels.PendingReport;
  r.mmsi = 987654300;
  std::strcpy(r.name, "VENK ALGARVE        ");
  std::strcpy(r.call_sign, "NOCALL ");
  r.latitude = 3719500;
  r.longitude = -860000;
  r.last_heard = static_cast<int>(clock.now());
  vessels.commit_pending_report();

  const Built b = build(vessels.VesselTable);
  const std::string line =
      "&line0001=987654300 1699999995 15 00  37.195000 -008.600000 000.0 000.0 000 00.0 000 00 "
      "VENK ALGARVE         NOCALL  unknown              unknown     0000000 000 00";
  EXPECT_EQ(b.text(), header(1) + line);
  EXPECT_EQ(line.size(), kLineLength);
  EXPECT_EQ(b.form->lines_sent, 1);
  EXPECT_EQ(std::strlen(b.form->text), static_cast<std::size_t>(b.form->length));
}

TEST(UploadFormTest, NumbersAreSplitAndSignedAsLaidOut) {
  struct Case {
    const char* what;
    VesselRecord (*make)();
    std::string expected;  // the line after "&line0001=000000001 1700000000 "
  };
  const Case cases[] = {
      {"motion and dimensions",
       [] {
         VesselRecord r = row(1, kNow);
         r.nav_status = 3; r.ship_type = 70; r.sog = 123; r.cog = 3599; r.heading = 511;
         r.draught = 95; r.length = 180; r.beam = 28; r.imo = 9074729; r.dim_to_bow = 150;
         r.dim_to_port = 14;
         return r;
       },
       "03 70  00.000000  000.000000 012.3 359.9 511 09.5 180 28 "},
      {"small negative coordinates keep their sign",
       [] {
         VesselRecord r = row(1, kNow);
         r.latitude = -1; r.longitude = -99999;
         return r;
       },
       "15 00 -00.000010 -000.999990 000.0 000.0 000 00.0 000 00 "},
      {"position not available (91 and 181 degrees)",
       [] {
         VesselRecord r = row(1, kNow);
         r.latitude = 9100000; r.longitude = 18100000;
         return r;
       },
       "15 00  91.000000  181.000000 000.0 000.0 000 00.0 000 00 "},
      {"base station's three-digit type widens the line",
       [] {
         VesselRecord r = row(1, kNow);
         r.ship_type = 100;
         return r;
       },
       "15 100  00.000000  000.000000 000.0 000.0 000 00.0 000 00 "},
      {"negative tenths truncate toward zero",
       [] {
         VesselRecord r = row(1, kNow);
         r.sog = -15; r.draught = -5;
         return r;
       },
       "15 00  00.000000  000.000000 -01.-5 000.0 000 00.-5 000 00 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VesselRows table = empty_table();
    table[0] = c.make();
    const std::vector<std::string> lines = build(table).lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "&line0001=000000001 1700000000 ";
    ASSERT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(lines[0].substr(prefix.size(), c.expected.size()), c.expected);
    // Every field after the numbers moves along with them.
    EXPECT_EQ(lines[0].size(), prefix.size() + c.expected.size() + (kLineLength - kNameAt));
  }
}

TEST(UploadFormTest, ExtraCodeIsSentAsSignedNumber) {
  VesselRows table = empty_table();
  table[0] = row(5, kNow);
  for (int code : {int{'0'}, int{'A'}, int{' '}, -23, 0}) {
    SCOPED_TRACE(code);
    const Built b = build(table, kCutoff, code);
    EXPECT_EQ(b.text().substr(0, header(1, code).size()), header(1, code));
  }
}

// ---------------------------------------------------------------------------
// Which rows, in which order
// ---------------------------------------------------------------------------

TEST(UploadFormTest, FreshMeansHeardAfterTheCutoff) {
  struct Case {
    const char* what;
    int age;  // seconds before the cycle's clock reading
    bool fresh;
  };
  const Case cases[] = {
      {"just heard", 0, true},
      {"59 seconds ago", 59, true},
      {"exactly 60 seconds ago", 60, false},
      {"61 seconds ago", 61, false},
      // Heard after the cycle's clock reading: the clock was set back since,
      // so it was not heard within the last minute as that clock counts it.
      {"an hour ahead after the clock was set back", -3600, false},
      {"one second ahead", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VesselRows table = empty_table();
    table[0] = row(111, kNow - c.age);
    EXPECT_EQ(count_fresh_vessels(table, kCutoff), c.fresh ? 1 : 0);
    EXPECT_EQ(build(table).lines().size(), c.fresh ? 1u : 0u);
  }
}

TEST(UploadFormTest, RowsGoInTableOrderNumberedFromOne) {
  VesselRows table = empty_table();
  const int ages[] = {1, 120, 30, 60, 59, 0};
  for (int i = 0; i < 6; ++i) table[i] = row(100 + i, kNow - ages[i]);
  // Readers stop at the first empty row, even if something follows it.
  table[7] = row(999, kNow);

  ASSERT_EQ(count_fresh_vessels(table, kCutoff), 4);
  const Built b = build(table);
  EXPECT_EQ(b.text().substr(0, header(4).size()), header(4));
  const std::vector<std::string> lines = b.lines();
  const char* expected_starts[] = {"&line0001=000000100 ", "&line0002=000000102 ",
                                   "&line0003=000000104 ", "&line0004=000000105 "};
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].rfind(expected_starts[i], 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].size(), kLineLength);
  }
}

TEST(UploadFormTest, EmptyTableHasNoFreshVessel) {
  const VesselRows table = empty_table();
  EXPECT_EQ(count_fresh_vessels(table, kCutoff), 0);
  // An empty row with a "fresh" time is still empty.
  VesselRows odd = empty_table();
  odd[0].last_heard = kNow;
  EXPECT_EQ(count_fresh_vessels(odd, kCutoff), 0);
}

// ---------------------------------------------------------------------------
// Text cleaning
// ---------------------------------------------------------------------------

TEST(UploadFormTest, TextsAreCleanedPerField) {
  struct Case {
    const char* what;
    std::size_t at;
    char* (*field)(VesselRecord&);
    const char* stored;
    const char* sent;
  };
  const Case cases[] = {
      {"name loses form and markup characters", kNameAt,
       [](VesselRecord& r) -> char* { return r.name; }, "A&B=C\"D'E<F>G+%?;   ",
       "A B C D E F G  ?;   "},
      // A urlencoded form decoder would make "%0D%0A" a line break and '+' a blank.
      {"name loses percent escapes and plus signs", kNameAt,
       [](VesselRecord& r) -> char* { return r.name; }, "%0D%0A++++ %41 SHIP ", 
       " 0D 0A      41 SHIP "},
      {"call sign loses percent and plus", kCallSignAt,
       [](VesselRecord& r) -> char* { return r.call_sign; }, "%2B+X%7", " 2B X 7"},
      {"destination loses percent and plus", kDestinationAt,
       [](VesselRecord& r) -> char* { return r.destination; }, "RIO+%20DE+JANEIRO%00",
       "RIO  20DE JANEIRO 00"},
      {"call sign keeps angle brackets", kCallSignAt,
       [](VesselRecord& r) -> char* { return r.call_sign; }, "<A&B>'=", "<A B>  "},
      {"destination loses form and markup characters", kDestinationAt,
       [](VesselRecord& r) -> char* { return r.destination; }, "<ROTTERDAM>&\"=' #!*~",
       " ROTTERDAM      #!*~"},
      {"eta keeps angle brackets", kEtaAt, [](VesselRecord& r) -> char* { return r.eta; },
       "<EB&5=\"'>:0", "<EB 5   >:0"},
      {"the final pass blanks brackets, slash and dollar in any text", kDestinationAt,
       [](VesselRecord& r) -> char* { return r.destination; }, "[NL]AMS/RTM $$ USD  ",
       " NL AMS RTM    USD  "},
      {"a short text is padded with blanks", kNameAt,
       [](VesselRecord& r) -> char* { return r.name; }, "SHORT", "SHORT               "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VesselRows table = empty_table();
    table[0] = row(1, kNow);
    std::strcpy(c.field(table[0]), c.stored);
    const std::vector<std::string> lines = build(table).lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), kLineLength);
    EXPECT_EQ(lines[0].substr(c.at, std::strlen(c.sent)), c.sent);
    // Cleaning works on a copy.
    EXPECT_STREQ(c.field(table[0]), c.stored);
  }
}

// ---------------------------------------------------------------------------
// A full table always fits
// ---------------------------------------------------------------------------

TEST(UploadFormTest, FullTableOfLongestLinesIsSentWhole) {
  struct Case {
    const char* what;
    int cutoff;
    VesselRecord (*make)(int row_number);
    std::size_t line_length;
  };
  const Case cases[] = {
      {"ordinary lines", kCutoff, [](int i) { return row(200000000 + i, kNow); }, kLineLength},
      {"every number at its most digits", INT_MIN,
       [](int i) {
         VesselRecord r = row(INT_MIN + i, INT_MIN + 1);
         for (std::int32_t* f : {&r.nav_status, &r.ship_type, &r.latitude, &r.longitude, &r.sog,
                                 &r.cog, &r.heading, &r.draught, &r.length, &r.beam, &r.imo,
                                 &r.dim_to_bow, &r.dim_to_port}) {
           *f = INT_MIN;
         }
         return r;
       },
       static_cast<std::size_t>(kMaxVesselLineLength)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VesselRows table = empty_table();
    for (int i = 0; i < kTableRows; ++i) table[i] = c.make(i);
    const Built b = build(table, c.cutoff);
    const std::vector<std::string> lines = b.lines();
    EXPECT_EQ(b.text().substr(0, header(100).size()), header(100));
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(b.form->lines_sent, 100);
    for (int i = 0; i < kTableRows; ++i) {
      char start[32];
      std::snprintf(start, sizeof start, "&line%04d=", i + 1);
      EXPECT_EQ(lines[i].rfind(start, 0), 0u) << i;
      EXPECT_EQ(lines[i].size(), c.line_length) << i;
    }
    EXPECT_LE(b.form->length, kUploadFormCapacity);
  }
}

TEST(UploadFormTest, LongestHeaderFitsItsBound) {
  VesselRows table = empty_table();
  table[0] = row(1, kNow);
  auto form = std::make_unique<UploadForm>();
  build_upload_form(table, INT_MIN, kCutoff, static_cast<std::time_t>(INT_MIN), INT_MIN, INT_MIN,
                    *form);
  const std::string text(form->text, static_cast<std::size_t>(form->length));
  EXPECT_EQ(text.find("&line"), static_cast<std::size_t>(kMaxFormHeaderLength));
}

}  // namespace
}  // namespace bv
