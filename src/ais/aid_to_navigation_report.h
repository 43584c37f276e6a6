#pragma once
// Message type 21: an aid to navigation, real or virtual.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

// The report without a name extension; up to 14 more characters may follow.
inline constexpr int kAidToNavigationBits = 272;

// Reads the report and any name extension into message; a message shorter
// than 272 bits is left incomplete.
void decode_aid_to_navigation_report(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
