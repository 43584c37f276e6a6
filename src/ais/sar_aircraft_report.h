#pragma once
// Message type 9: a search and rescue aircraft's position report.
#include "ais/bit_buffer.h"
#include "ais/decoded_message.h"

namespace bv {

inline constexpr int kSarAircraftReportBits = 168;

// Reads the 168-bit report into message; a shorter one is left incomplete.
void decode_sar_aircraft_report(BitBuffer& bits, DecodedMessage& message);

}  // namespace bv
