#include "ais/field_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace bv {
namespace {

// Every text of up to four characters from an alphabet of the characters
// that matter: the readers must accept and return what the C library does.
TEST(FieldScanTest, HexMatchesTheLibraryOnAllShortTexts) {
  const std::string alphabet = std::string("07aFfxXg+- \t\r\n") + '\0';
  int compared = 0;
  char text[5] = {};
  for (char a : alphabet) {
    for (char b : alphabet) {
      for (char c : alphabet) {
        for (char d : alphabet) {
          text[0] = a;
          text[1] = b;
          text[2] = c;
          text[3] = d;
          unsigned expected = 0xDEAD;
          unsigned got = 0xDEAD;
          const bool library = std::sscanf(text, "%x", &expected) == 1;
          ASSERT_EQ(scan_hex(text, &got), library) << '"' << text << '"';
          if (library) {
            ASSERT_EQ(got, expected) << '"' << text << '"';
          }
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 50000);
}

TEST(FieldScanTest, IntPairMatchesTheLibrary) {
  const char* texts[] = {
      "1,1,,A",       "2,1,3,B",  "12,12,,",      " 1, 2",        "+3,-4",       "-0,0",
      "1 ,2",         "1,",       ",1",           "x,1",          "1,x",          "-",
      "+,1",          "",         "\t7,\n8",      "007,08",       "2147483647,-2147483648",
      "2147483648,1", "99999999999,3", "99999999999999999999999,-99999999999999999999999",
      "4294967297,5",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    int expected[2] = {-77, -77};
    int got[2] = {-77, -77};
    const int library = std::sscanf(text, "%d,%d", &expected[0], &expected[1]);
    EXPECT_EQ(scan_int_pair(text, &got[0], &got[1]), library < 0 ? 0 : library);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
  }
}

TEST(FieldScanTest, LongHexValuesSaturateLikeTheLibrary) {
  const char* texts[] = {"FFFFFFFF", "100000000", "-FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFF",
                         "-1FFFFFFFFFFFFFFFF", "0x0x1", "-0x"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    unsigned expected = 1;
    unsigned got = 2;
    ASSERT_EQ(scan_hex(text, &got), std::sscanf(text, "%x", &expected) == 1);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace bv
