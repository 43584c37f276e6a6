#pragma once
// Message type 5: a Class A station's static and voyage data.
#include "ais/decoded_message.h"
#include "ais/decoder_context.h"

namespace bv {

// One six-bit text character: 0..31 are "@A..Z[\]^_", 32..63 are " !..?".
// The fill character "@" becomes a blank.
constexpr char six_bit_char(int value) {
  const char c = static_cast<char>(value < 32 ? value + 64 : value);
  return c == '@' ? ' ' : c;
}

// Reads `chars` six-bit characters into out (chars + 1 bytes), NUL-terminated.
// Nothing is trimmed: the text always has exactly `chars` characters.
void read_six_bit_text(BitBuffer& bits, char* out, int chars);

// Drops trailing digits until at most seven remain.
constexpr int reduce_imo(int imo) {
  while (imo > 9999999) imo /= 10;
  return imo;
}

// The four distances from the position reference point, packed in one 30-bit
// value as 9, 9, 6 and 6 bits.
struct Dimensions {
  int to_bow;
  int to_stern;
  int to_port;
  int to_starboard;
};

constexpr Dimensions split_dimensions(int value) {
  return {(value >> 21) & 511, (value >> 12) & 511, (value >> 6) & 63, value & 63};
}

// The month name or "***", then day, hour and minute as two digits each:
// "Jan05 14:30". Requires each to fit its 4-, 5-, 5- or 6-bit field; writes
// the 11 characters and a NUL.
void format_eta(char* out, int month, int day, int hour, int minute);

// Reads the 422 bits from bit 6 on into message.
void decode_static_voyage_data(BitBuffer& bits, DecodedMessage& message);
// Prints its line when asked and commits the report to the table, unless the
// MMSI is below 1.
void report_static_voyage_data(const DecodedMessage& message, const DecoderContext& context);

}  // namespace bv
