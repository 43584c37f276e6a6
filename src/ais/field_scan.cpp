#include "ais/field_scan.h"

#include <climits>

namespace bv {
namespace {

// White space as the C locale defines it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The digits after an optional sign, saturated at `limit` as strtol and
// strtoul do. Returns the position after the number, or null when no digit
// (nor a lone "0x" prefix's zero) was found.
struct Magnitude {
  unsigned long value = 0;
  bool negative = false;
  bool saturated = false;
};

const char* scan_magnitude(const char* p, int base, unsigned long limit, Magnitude* out) {
  while (is_space(*p)) ++p;
  if (*p == '+' || *p == '-') {
    out->negative = *p == '-';
    ++p;
  }
  bool any_digit = false;
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // The "0" counts as a number even when no digit follows the "x".
    p += 2;
    any_digit = true;
  }
  unsigned long value = 0;
  bool saturated = false;
  for (int d; (d = digit_value(*p, base)) >= 0; ++p) {
    any_digit = true;
    if (!saturated) {
      if (value > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base)) {
        saturated = true;
        value = limit;
      } else {
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
      }
    }
  }
  if (!any_digit) return nullptr;
  out->value = value;
  out->saturated = saturated;
  return p;
}

const char* scan_int(const char* p, int* out) {
  Magnitude m;
  p = scan_magnitude(p, 10, static_cast<unsigned long>(LONG_MAX) + 1, &m);
  if (p == nullptr) return nullptr;
  const unsigned long magnitude = m.value;
  long value;
  if (m.negative) {
    value = magnitude > static_cast<unsigned long>(LONG_MAX) ? LONG_MIN
                                                             : -static_cast<long>(magnitude);
  } else {
    value = magnitude > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX
                                                             : static_cast<long>(magnitude);
  }
  // The library converts through long and keeps the low bits.
  *out = static_cast<int>(value);
  return p;
}

}  // namespace

bool scan_hex(const char* text, unsigned* value) {
  Magnitude m;
  if (scan_magnitude(text, 16, ULONG_MAX, &m) == nullptr) return false;
  // Past ULONG_MAX the library saturates, sign or not; otherwise a minus sign
  // negates modulo 2^N.
  const unsigned long magnitude = (m.negative && !m.saturated) ? 0UL - m.value : m.value;
  *value = static_cast<unsigned>(magnitude);
  return true;
}

int scan_int_pair(const char* text, int* first, int* second) {
  const char* p = scan_int(text, first);
  if (p == nullptr) return 0;
  if (*p != ',') return 1;
  return scan_int(p + 1, second) == nullptr ? 1 : 2;
}

}  // namespace bv
