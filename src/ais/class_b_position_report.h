#pragma once
// Message types 18 and 19: a class B station's position report, the extended
// one (19) with the vessel's name, type and dimensions.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

inline constexpr int kClassBPositionBits = 168;
inline constexpr int kClassBExtendedBits = 312;

// Read into message; a message shorter than its layout is left incomplete.
void decode_class_b_position_report(BitBuffer& bits, DecodedMessage& message);
void decode_class_b_extended_report(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
