#pragma once
// Hand-written readers for the sentence's numeric fields. They accept exactly
// what the C library's "%x" and "%d,%d" conversions accept, without the cost
// of a format-string scan for every line.

namespace bv {

// Like sscanf(text, "%x", value): leading white space, an optional sign, an
// optional "0x", hexadecimal digits of either case. Returns whether a number
// was read.
bool scan_hex(const char* text, unsigned* value);

// Like sscanf(text, "%d,%d", first, second): returns how many were read
// (0, 1 or 2); the ones not read are left untouched.
int scan_int_pair(const char* text, int* first, int* second);

}  // namespace bv
