#include "vessels/table_texts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace bv {
namespace {

// The name as its definition reads: "%09d" and eleven blanks, cut to the field.
void name_by_definition(std::int32_t mmsi, char (&name)[kNameLength + 1]) {
  char text[40];
  std::snprintf(text, sizeof text, "%09d           ", mmsi);
  std::snprintf(name, sizeof name, "%.*s", kNameLength, text);
}

TEST(WriteMmsiNameTest, MatchesThePrintedDefinition) {
  const std::int32_t cases[] = {1,         9,          10,        2320001,   99999999,
                                100000000, 211000003,  999999999, 1000000000, INT32_MAX,
                                0,         -1,         -12345678, -99999999, -123456789,
                                INT32_MIN, NO_DATA,
                                // each count of digits at both of its ends
                                99,        100,        999,       1000,      9999,
                                10000,     99999,      100000,    999999,    1000000,
                                9999999,   10000000,   -9,        -10,       -100000000,
                                -1000000000};
  for (std::int32_t mmsi : cases) {
    SCOPED_TRACE(mmsi);
    char expected[kNameLength + 1];
    name_by_definition(mmsi, expected);
    char name[kNameLength + 1];
    std::memset(name, 'x', sizeof name);
    write_mmsi_name(mmsi, name);
    EXPECT_EQ(std::memcmp(name, expected, sizeof name), 0) << "[" << name << "]";
  }
}

}  // namespace
}  // namespace bv
