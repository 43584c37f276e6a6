#pragma once
// Reading command-line arguments: whole numbers, and long options given as
// "--name" or "--name=value". The program's options and every tool read their
// arguments with these, so a number means the same wherever it is typed.
#include <cstddef>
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

// Reads "HOST:PORT", or "[ADDRESS]:PORT" with an IPv6 address in brackets
// (its own colons would otherwise run into the port's). With host_optional a
// bare "PORT" is read too, with port_optional a bare "HOST" or "[ADDRESS]";
// what is not given is left as it was. The host is copied without brackets,
// the port must be 1 to 65535. A bare IPv6 address ("::1:8080") is refused as
// ambiguous. False, host and port untouched, when malformed or when the host
// does not fit host_capacity with its terminator.
bool read_host_and_port(const char* text, bool host_optional, bool port_optional, char* host,
                        std::size_t host_capacity, int& port);

// Whether `argument` is the long option `name` (written with its "--"): alone,
// `value` becomes nullptr; followed by '=', `value` points after the '='.
// Anything else (another option, or the name running on) leaves value untouched.
bool match_long_option(const char* argument, const char* name, const char*& value);

// The text after the '=' of "name=VALUE", possibly empty; nullptr when the
// argument is anything else, the option alone included.
const char* long_option_value(const char* argument, const char* name);

}  // namespace bv
