#include "ais/line_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace bv {
namespace {

std::string printed(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(LineTextTest, NumbersMatchPrintfsZeroPaddedForms) {
  const int values[] = {0,       1,       -1,        7,         9,        10,      99,
                        100,     -100,    511,       12345,     -12345,   99999,   100000,
                        999999999, 123456789, -999999999, INT_MAX, INT_MIN, INT_MIN + 1,
                        // each count of digits at both of its ends
                        999, 1000, 9999, 10000, 999999, 1000000, 9999999, 10000000, 99999999,
                        100000000, 1000000000, -9, -10, -999, -1000};
  struct Width {
    int width;
    const char* format;
  };
  const Width widths[] = {{0, "%d"},   {1, "%01d"}, {2, "%02d"}, {3, "%03d"},
                          {4, "%04d"}, {5, "%05d"}, {7, "%07d"}, {9, "%09d"}, {12, "%012d"}};
  for (const Width& w : widths) {
    for (int value : values) {
      LineText line;
      line.number(value, w.width);
      EXPECT_EQ(std::string(line.data(), static_cast<std::size_t>(line.size())),
                printed(w.format, value))
          << w.format << " " << value;
    }
  }
}

TEST(LineTextTest, PiecesFollowOneAnotherAsAFormatWouldJoinThem) {
  LineText line;
  line.number(2320001, 9).character(';').text("Base station").character('\0').text("").number(-5);
  const std::string expected("002320001;Base station\0-5", 25);
  EXPECT_EQ(std::string(line.data(), static_cast<std::size_t>(line.size())), expected);
}

TEST(LineTextTest, StopsAtItsCapacity) {
  std::string long_text(LineText::kCapacity - 3, 'x');
  LineText line;
  line.text(long_text.c_str()).number(123456789, 9).text("more").character('!');
  ASSERT_EQ(line.size(), LineText::kCapacity);
  EXPECT_EQ(std::string(line.data(), static_cast<std::size_t>(line.size())), long_text + "123");
}

}  // namespace
}  // namespace bv
