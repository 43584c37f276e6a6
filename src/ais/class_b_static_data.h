#pragma once
// Message type 24: a class B station's static data, in two parts: A the name,
// B the ship type, call sign and dimensions.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

inline constexpr int kClassBStaticPartABits = 160;
inline constexpr int kClassBStaticPartBBits = 168;

// Reads the name message (part_number 0) or the static data message (1) into
// message; one shorter than its 160 or 168 bits is left incomplete, and the
// numbers 2 and 3 are not decoded.
void decode_class_b_static_data(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
