/*
 * Round-trips vessel rows through the upload form: build_upload_form writes a table as text,
 * read_upload_form parses that text back, and the result is compared with the rows that went in.
 * The rows hold values that strain the fixed-width layout, such as negatives and numbers wider
 * than their field. A second test feeds the reader hand-written text, first intact and then
 * damaged, and expects a refusal with a message.
 */
#include "support/upload_form_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "upload/upload_form.h"

namespace bv {
namespace {

using test::ReadForm;

constexpr int kNow = 1700000000;

// Each text fills its whole field (20, 7, 20 and 11 characters) and holds nothing the builder
// would blank out, so it must come back unchanged, blanks included. A shorter text would be padded
// on sending and no longer compare equal.
VesselRecord full_row(int mmsi) {
  VesselRecord r{};
  r.mmsi = mmsi;
  std::strcpy(r.name, " LEADING BLANK  NAME");
  std::strcpy(r.call_sign, "AB 12  ");
  std::strcpy(r.destination, "                    ");
  std::strcpy(r.eta, "DEC31 23:59");
  r.last_heard = kNow;
  return r;
}

// What the form sends, and so what a reader gets back: everything but the
// fields that are not sent.
void expect_same_sent_fields(const VesselRecord& sent, const VesselRecord& read) {
  EXPECT_EQ(read.mmsi, sent.mmsi);
  EXPECT_EQ(read.last_heard, sent.last_heard);
  EXPECT_EQ(read.nav_status, sent.nav_status);
  EXPECT_EQ(read.ship_type, sent.ship_type);
  EXPECT_EQ(read.latitude, sent.latitude);
  EXPECT_EQ(read.longitude, sent.longitude);
  EXPECT_EQ(read.sog, sent.sog);
  EXPECT_EQ(read.cog, sent.cog);
  EXPECT_EQ(read.heading, sent.heading);
  EXPECT_EQ(read.draught, sent.draught);
  EXPECT_EQ(read.length, sent.length);
  EXPECT_EQ(read.beam, sent.beam);
  EXPECT_EQ(read.imo, sent.imo);
  EXPECT_EQ(read.dim_to_bow, sent.dim_to_bow);
  EXPECT_EQ(read.dim_to_port, sent.dim_to_port);
  EXPECT_STREQ(read.name, sent.name);
  EXPECT_STREQ(read.call_sign, sent.call_sign);
  EXPECT_STREQ(read.destination, sent.destination);
  EXPECT_STREQ(read.eta, sent.eta);
}

TEST(UploadFormReaderTest, ReadsBackEveryVesselAsBuilt) {
  VesselRows table;
  std::memset(table.data(), 0, sizeof table);
  table[0] = full_row(987654300);
  table[0].latitude = 3719500;
  table[0].longitude = -860000;
  // Seven digits are sent with leading zeros as 002632000 and must read back as 2632000.
  table[1] = full_row(2632000);
  table[1].ship_type = 100;  // three digits in a two-digit field
  table[1].latitude = -1;
  table[1].longitude = 18100000;
  table[1].nav_status = 14;
  table[2] = full_row(244000123);
  // The minus sign can land on both halves: -15 is sent as -01.-5 and the draught of -5 as 00.-5,
  // so the reader has to add up signed halves.
  table[2].sog = -15;
  table[2].draught = -5;
  table[2].cog = 3599;
  table[2].heading = 511;
  table[2].imo = 9074729;
  table[2].length = 400;
  table[2].beam = 63;
  table[2].dim_to_bow = 300;
  table[2].dim_to_port = 30;
  table[3] = full_row(INT_MAX);
  for (std::int32_t* f : {&table[3].latitude, &table[3].longitude, &table[3].sog, &table[3].imo}) {
    *f = INT_MIN;
  }
  const int rows = 4;

  auto form = std::make_unique<UploadForm>();
  // The cutoff lies below every last_heard, so all four rows are fresh and the count passed in
  // matches the lines written.
  build_upload_form(table, rows, kNow - 60, kNow, 134507, -23, *form);
  ReadForm read;
  std::string error;
  ASSERT_TRUE(read_upload_form(std::string(form->text, form->length), read, error)) << error;

  EXPECT_EQ(read.header.lines, rows);
  EXPECT_EQ(read.header.reg, 134507);
  EXPECT_EQ(read.header.extracode, -23);
  EXPECT_EQ(read.header.ver, "2.3");
  EXPECT_EQ(read.header.tt, kNow);
  ASSERT_EQ(read.lines.size(), static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.lines[i].number, i + 1);
    expect_same_sent_fields(table[i], read.lines[i].vessel);
  }
  const std::string description = describe_upload_form(read);
  EXPECT_EQ(description.rfind("form from Reg 134507: Lines 4, Tt 1700000000", 0), 0u)
      << description;
  EXPECT_NE(description.find("  0001 mmsi 987654300 "), std::string::npos) << description;
}

TEST(UploadFormReaderTest, RefusesWhatDoesNotFollowTheLayout) {
  const std::string header = "Lines=1&Reg=1&Extracode=48&Ver=2.3&Tt=5";
  const std::string line =
      "&line0001=987654300 1699999995 15 00  37.195000 -008.600000 000.0 000.0 000 00.0 000 00 "
      "VENK ALGARVE         NOCALL  unknown              unknown     0000000 000 00";
  ReadForm read;
  std::string error;
  // The intact form has to pass first; otherwise the refusals below could come from some other
  // flaw in the text.
  ASSERT_TRUE(read_upload_form(header + line, read, error)) << error;
  // "&line0001=" takes ten characters, so substr(10) in the last entry starts at the mmsi.
  const std::string broken[] = {
      "Lines=1&Reg=1&Ver=2.3&Tt=5" + line,       // a key missing
      header + line.substr(0, line.size() - 3),  // cut short
      header + line + " 7",                      // something after the last field
      header + "&line01=" + line.substr(10),     // short line number
  };
  for (const std::string& body : broken) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(read_upload_form(body, read, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace bv
