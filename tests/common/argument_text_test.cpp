// The shared argument reader: whole numbers and long options, as the program's
// options and the tools read them.
#include "common/argument_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace bv {
namespace {

TEST(ReadDigits, TakesOnlyDigitsWithinTheRange) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const struct {
    const char* text;
    std::uint64_t low;
    std::uint64_t high;
    bool read;
    std::uint64_t value;
  } cases[] = {
      {"42", 0, 100, true, 42},
      {"00080", 1, 65535, true, 80},  // leading zeros count for nothing
      {"65535", 1, 65535, true, 65535},
      {"65536", 1, 65535, false, 0},
      {"0", 1, 65535, false, 0},      // below low
      {"0", 0, 10, true, 0},
      {"7", 0, 5, false, 0},          // a single digit above high
      {"18446744073709551615", 0, kMax, true, kMax},
      {"18446744073709551616", 0, kMax, false, 0},  // one past what 64 bits hold
      {"99999999999999999999999", 0, kMax, false, 0},
      {"", 0, 10, false, 0},
      {"+5", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"5x", 0, 10, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t value = 12345;
    EXPECT_EQ(c.read, read_digits(c.text, c.low, c.high, value));
    EXPECT_EQ(c.read ? c.value : 12345u, value);
  }
  std::uint64_t untouched = 9;
  EXPECT_FALSE(read_digits(nullptr, 0, 10, untouched));
  EXPECT_EQ(9u, untouched);
}

TEST(ReadDigits, StoresIntoTheCallersIntegerType) {
  int port = -1;
  ASSERT_TRUE(read_digits("8080", 1, 65535, port));
  EXPECT_EQ(8080, port);
  long long seconds = 0;
  ASSERT_TRUE(read_digits("4102444800", 0, 4102444800u, seconds));
  EXPECT_EQ(4102444800LL, seconds);
  EXPECT_FALSE(read_digits("4102444801", 0, 4102444800u, seconds));
  EXPECT_EQ(4102444800LL, seconds);
}

// The "%d" reader: cases beyond those the command-line tests give it.
TEST(ReadDecimal, SaturatesByValueNotByLength) {
  const struct {
    const char* text;
    bool read;
    int value;
    std::size_t consumed;
  } cases[] = {
      {"0000000000000000000042", true, 42, 22},  // many digits, small value
      {"-2147483649", true, INT_MIN, 11},
      {"99999999999999999999999999", true, INT_MAX, 26},
      {"\n\v 7", true, 7, 4},
      {"5-3", true, 5, 1},
      {"--5", false, 0, 0},
      {"+", false, 0, 0},
      // What the command line's "%d" reading gives for -c and -b values.
      {"42", true, 42, 2},
      {"  \t-17x", true, -17, 6},
      {"+0", true, 0, 2},
      {"", false, 0, 0},
      {"- 5", false, 0, 0},
      {"x5", false, 0, 0},
      {"2147483647", true, INT_MAX, 10},
      {"-2147483648", true, INT_MIN, 11},
      {"2147483648", true, INT_MAX, 10},
      {"-99999999999999999999", true, INT_MIN, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    const char* end = read_decimal(c.text, value);
    ASSERT_EQ(c.read, end != nullptr);
    EXPECT_EQ(c.read ? c.value : 12345, value);
    if (c.read) {
      EXPECT_EQ(c.consumed, static_cast<std::size_t>(end - c.text));
    }
  }
}

TEST(LongOption, MatchesTheWholeNameAloneOrWithAValue) {
  const char* const kUntouched = "untouched";
  const struct {
    const char* argument;
    bool matches;
    const char* value;  // nullptr: the option alone
  } cases[] = {
      {"--seed=5", true, "5"},
      {"--seed=", true, ""},
      {"--seed==5", true, "=5"},
      {"--seed", true, nullptr},
      {"--seeds=5", false, kUntouched},  // the name runs on
      {"--see=5", false, kUntouched},
      {"--seed5", false, kUntouched},
      {"-seed=5", false, kUntouched},
      {"x--seed=5", false, kUntouched},
      {"", false, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const char* value = kUntouched;
    EXPECT_EQ(c.matches, match_long_option(c.argument, "--seed", value));
    if (c.value == nullptr || c.value == kUntouched) {
      EXPECT_EQ(c.value, value);
    } else {
      ASSERT_NE(nullptr, value);
      EXPECT_EQ(std::string(c.value), value);
    }
    // The value alone: nullptr unless a '=' follows the name.
    const char* text = long_option_value(c.argument, "--seed");
    if (c.matches && c.value != nullptr) {
      ASSERT_NE(nullptr, text);
      EXPECT_EQ(std::string(c.value), text);
    } else {
      EXPECT_EQ(nullptr, text);
    }
  }
}

// Host and port: "HOST:PORT", an IPv6 address in brackets, and the forms
// where one of the two may be left out.
TEST(ReadHostAndPort, BracketsMarkAnIPv6AddressAndEitherPartMayBeOptional) {
  const struct {
    const char* text;
    bool host_optional;
    bool port_optional;
    bool valid;
    const char* host;  // as left: "kept" is the value before the call
    int port;
  } cases[] = {
      {"collector.example:8080", false, false, true, "collector.example", 8080},
      {"192.0.2.1:80", false, false, true, "192.0.2.1", 80},
      {"[::1]:10110", false, false, true, "::1", 10110},
      {"[2001:db8::5]:65535", true, false, true, "2001:db8::5", 65535},
      {"10110", true, false, true, "kept", 10110},
      {"collector.example", false, true, true, "collector.example", 7},
      {"[2001:db8::5]", false, true, true, "2001:db8::5", 7},
      {"[::1]:8080", false, true, true, "::1", 8080},
      // Refused: a bare IPv6 address, brackets not closed or empty, no host,
      // no port, ports out of range, text after the brackets.
      {"::1:10110", true, false, false, "kept", 7},
      {"2001:db8::5", false, true, false, "kept", 7},
      {"[::1", false, true, false, "kept", 7},
      {"[]:80", false, false, false, "kept", 7},
      {"[::1]80", false, false, false, "kept", 7},
      {"[::1]:", false, true, false, "kept", 7},
      {"[[::1]]:80", false, false, false, "kept", 7},
      {"::1]:80", false, false, false, "kept", 7},
      {":80", true, false, false, "kept", 7},
      {"host:", false, false, false, "kept", 7},
      {"host:0", false, false, false, "kept", 7},
      {"host:65536", false, false, false, "kept", 7},
      {"10110", false, false, false, "kept", 7},
      {"host", false, false, false, "kept", 7},
      {"", true, true, false, "kept", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char host[32] = "kept";
    int port = 7;
    EXPECT_EQ(c.valid, read_host_and_port(c.text, c.host_optional, c.port_optional, host,
                                          sizeof host, port));
    EXPECT_STREQ(c.host, host);
    EXPECT_EQ(c.port, port);
  }
  char small[4] = "kep";
  int port = 7;
  EXPECT_FALSE(read_host_and_port("[::ffff]:80", false, false, small, sizeof small, port));
  EXPECT_STREQ("kep", small);
  EXPECT_TRUE(read_host_and_port("[::1]:80", false, false, small, sizeof small, port));
  EXPECT_STREQ("::1", small);
  EXPECT_FALSE(read_host_and_port(nullptr, true, true, small, sizeof small, port));
}

}  // namespace
}  // namespace bv
