#pragma once
// Message type 24: a class B station's static data, in two parts: A the name,
// B the ship type, call sign and dimensions.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

inline constexpr int kClassBStaticPartABits = 160;
inline constexpr int kClassBStaticPartBBits = 168;

// Reads either part into message (part_number 0 or 1); a message shorter than
// its part's layout is left incomplete, one of part 2 or 3 not decoded.
void decode_class_b_static_data(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
