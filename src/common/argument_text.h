#pragma once
// Reading command-line arguments: whole numbers, and long options given as
// "--name" or "--name=value". The program's options and every tool read their
// arguments with these, so a number means the same wherever it is typed.
#include <cstdint>

namespace bv {

// Reads an integer the way "%d" does: optional white space, optional sign, at
// least one digit; stops at the first non-digit. Values beyond int saturate.
// Returns the position after the number, or nullptr (value untouched) if none.
const char* read_decimal(const char* text, int& value);

// The whole text is decimal digits, nothing else (no sign, no blanks), and
// their value lies within [low, high]. False, value untouched, otherwise, and
// for a null text.
bool read_digits(const char* text, std::uint64_t low, std::uint64_t high, std::uint64_t& value);

template <typename Integer>
bool read_digits(const char* text, std::uint64_t low, std::uint64_t high, Integer& value) {
  std::uint64_t read = 0;
  if (!read_digits(text, low, high, read)) return false;
  value = static_cast<Integer>(read);
  return true;
}

// Whether `argument` is the long option `name` (written with its "--"): alone,
// `value` becomes nullptr; followed by '=', `value` points after the '='.
// Anything else (another option, or the name running on) leaves value untouched.
bool match_long_option(const char* argument, const char* name, const char*& value);

// The text after the '=' of "name=VALUE", possibly empty; nullptr when the
// argument is anything else, the option alone included.
const char* long_option_value(const char* argument, const char* name);

}  // namespace bv
