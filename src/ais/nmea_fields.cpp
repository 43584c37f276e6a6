#include "ais/nmea_fields.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace bv {

namespace {

// What scanf skips before a number.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// White space, then a sign; returns whether the sign was "-".
bool skip_to_digits(const char*& p) {
  while (is_white_space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  return negative;
}

}  // namespace

unsigned nmea_checksum(const char* text, int length) {
  // Eight bytes at a time; each byte lane ends up the exclusive OR of its
  // bytes, and folding the lanes together gives that of them all.
  std::uint64_t lanes = 0;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    lanes ^= word;
  }
  lanes ^= lanes >> 32;
  lanes ^= lanes >> 16;
  lanes ^= lanes >> 8;
  unsigned sum = static_cast<unsigned>(lanes & 0xffu);
  for (; i < length; ++i) sum ^= static_cast<unsigned char>(text[i]);
  return sum;
}

bool read_hex_number(const char* text, unsigned& value) {
  const char* p = text;
  const bool negative = skip_to_digits(p);
  if (hex_digit_value(*p) < 0) return false;
  // "0x" is a prefix; a "0x" with no digit after it reads as 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  // As strtoul: a value past the unsigned long range stands at its top.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (int digit; (digit = hex_digit_value(*p)) >= 0; ++p) {
    if (magnitude > (UINT64_MAX >> 4)) overflow = true;
    magnitude = magnitude * 16 + static_cast<unsigned>(digit);
  }
  if (overflow) magnitude = UINT64_MAX;
  else if (negative) magnitude = 0 - magnitude;
  value = static_cast<unsigned>(magnitude);
  return true;
}

bool read_decimal_number(const char*& text, int& value) {
  const char* p = text;
  const bool negative = skip_to_digits(p);
  if (*p < '0' || *p > '9') return false;
  // As strtol into a long: out of its range the value stands at LONG_MAX or
  // LONG_MIN, which the cut to int then turns into -1 or 0.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (magnitude > (static_cast<std::uint64_t>(LONG_MAX) + 1 - digit) / 10) overflow = true;
    else magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude > static_cast<std::uint64_t>(LONG_MAX)) overflow = true;
  long result;
  if (overflow) {
    result = negative ? LONG_MIN : LONG_MAX;
  } else {
    result = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
  }
  value = static_cast<int>(static_cast<unsigned long>(result) & 0xFFFFFFFFu);
  text = p;
  return true;
}

int read_fragment_fields(const char* text, int& total, int& number) {
  const char* p = text;
  if (!read_decimal_number(p, total)) return 0;
  if (*p != ',') return 1;
  ++p;
  return read_decimal_number(p, number) ? 2 : 1;
}

}  // namespace bv
