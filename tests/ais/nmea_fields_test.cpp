#include "ais/nmea_fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace bv {
namespace {

TEST(NmeaChecksumTest, IsTheExclusiveOrOfTheBytes) {
  struct Case {
    const char* text;
    unsigned sum;
  };
  const Case cases[] = {
      {"", 0x00},
      {"A", 0x41},
      {"AA", 0x00},
      {"AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D,0", 0x24},  // as the receiver writes it
      {"\xFF\x01", 0xFE},  // bytes above 127 count as unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.sum, nmea_checksum(c.text, static_cast<int>(std::string(c.text).size())));
  }
}

// Every length up to 100 from every start within a word, over random bytes
// (high ones included): the same as the exclusive OR taken byte by byte.
TEST(NmeaChecksumTest, EveryLengthAndStartMatchesTheBytewiseSum) {
  std::mt19937 rng(31);
  char text[128];
  for (char& c : text) c = static_cast<char>(rng());
  for (int start = 0; start < 8; ++start) {
    for (int length = 0; length <= 100; ++length) {
      unsigned expected = 0;
      for (int i = 0; i < length; ++i) expected ^= static_cast<unsigned char>(text[start + i]);
      ASSERT_EQ(nmea_checksum(text + start, length), expected) << start << " " << length;
    }
  }
}

TEST(ReadHexNumberTest, ReadsTheChecksumDigitsAndRefusesWhatIsNoNumber) {
  struct Case {
    const char* text;
    bool read;
    unsigned value;
  };
  const Case cases[] = {
      {"5C\r\n", true, 0x5C},  {"5c\r\n", true, 0x5C},  {"0F\r", true, 0x0F},
      {"a\r\n", true, 0xA},    {"4AB\n", true, 0x4AB},  {"\r4A\n", true, 0x4A},
      {"0x1\n", true, 1},      {"0x\r\n", true, 0},     {"-1\r\n", true, 0xFFFFFFFFu},
      {"+F\r\n", true, 0xF},   {"G1\r\n", false, 0},    {"\r\n", false, 0},
      {"", false, 0},          {"-\r\n", false, 0},     {"x1\r\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned value = 12345;
    EXPECT_EQ(c.read, read_hex_number(c.text, value));
    EXPECT_EQ(c.read ? c.value : 12345u, value);
  }
}

TEST(ReadFragmentFieldsTest, ReadsBothNumbersOrAsManyAsThereAre) {
  struct Case {
    const char* text;
    int read;
    int total;
    int number;
  };
  const Case cases[] = {
      {"1,1,,A,13u", 2, 1, 1},        {"2,2,3,B,5", 2, 2, 2},
      {"12,10,,A", 2, 12, 10},        {"+2,-1,,", 2, 2, -1},
      {"\t2,\r1,", 2, 2, 1},          {"2,,", 1, 2, -7},
      {"2;1", 1, 2, -7},              {",1,", 0, -7, -7},
      {"A,1", 0, -7, -7},             {"", 0, -7, -7},
      {"99999999999999999999,1", 2, -1, 1},  // past the long range, cut to int
      {"4294967297,1", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int total = -7;
    int number = -7;
    EXPECT_EQ(c.read, read_fragment_fields(c.text, total, number));
    EXPECT_EQ(c.total, total);
    EXPECT_EQ(c.number, number);
  }
}

// Every short text over an alphabet of digits, signs, prefixes, white space
// and separators reads exactly as the scanf conversions read it.
TEST(NmeaFieldReadersTest, AgreeWithScanfOnEveryShortText) {
  const std::string alphabet = std::string("09aFgx+-,\t\r\n*!", 14) + std::string(1, '\0');
  const int size = static_cast<int>(alphabet.size());
  int disagreements = 0;
  for (int code = 0; code < size * size * size * size * size; ++code) {
    char text[6] = {};
    for (int i = 0, rest = code; i < 5; ++i, rest /= size) text[i] = alphabet[rest % size];
    unsigned hex_ours = 1;
    unsigned hex_scanf = 1;
    const bool hex_read = read_hex_number(text, hex_ours);
    const bool hex_expected = std::sscanf(text, "%x", &hex_scanf) == 1;
    int total_ours = 3, number_ours = 3, total_scanf = 3, number_scanf = 3;
    const int fields_ours = read_fragment_fields(text, total_ours, number_ours);
    const int fields_scanf = std::sscanf(text, "%d,%d", &total_scanf, &number_scanf);
    const bool same = hex_read == hex_expected && hex_ours == hex_scanf &&
                      fields_ours == (fields_scanf < 0 ? 0 : fields_scanf) &&
                      total_ours == total_scanf && number_ours == number_scanf;
    if (!same && ++disagreements <= 5) ADD_FAILURE() << "text \"" << text << "\"";
  }
  EXPECT_EQ(0, disagreements);
}

}  // namespace
}  // namespace bv
