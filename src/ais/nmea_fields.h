#pragma once
// The small readers a sentence's line needs: its checksum, the checksum
// digits it declares and its fragment numbers. Each reads exactly as the
// scanf conversion named beside it would (leading white space skipped, an
// optional sign, as many digits as follow), so that lines are accepted and
// dropped as they always have been, without scanf's cost on every sentence.
namespace bv {

// The exclusive OR of the length bytes from text, as an 8-bit value: the
// checksum of the characters between "!" (or "$") and "*".
unsigned nmea_checksum(const char* text, int length);

// "%x" on the NUL-terminated text: white space, a sign, "0x" or "0X", hex
// digits in either case. Returns false when no number can be read.
bool read_hex_number(const char* text, unsigned& value);

// "%d" from text on: white space, a sign, decimal digits, the value cut to an
// int as scanf cuts it. Returns false, with text and value as they were, when
// no number can be read; otherwise text points past the digits.
bool read_decimal_number(const char*& text, int& value);

// "%d,%d" on the NUL-terminated text: the total number of sentences and the
// sentence number. Each is left as it was when it cannot be read; returns
// how many were read (0, 1 or 2).
int read_fragment_fields(const char* text, int& total, int& number);

}  // namespace bv
