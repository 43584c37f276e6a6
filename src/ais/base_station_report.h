#pragma once
// Message type 4: a shore station's identity, position and UTC time.
#include "ais/decoded_message.h"
#include "ais/decoder_context.h"

namespace bv {

// Base stations enter the table like vessels, with these fixed codes.
inline constexpr int kBaseStationShipType = 130;
inline constexpr int kBaseStationNavStatus = 14;

// Reads bits 6 to 137 into message.
void decode_base_station_report(BitBuffer& bits, DecodedMessage& message);
// Prints its line when asked and commits the station to the table, unless
// the MMSI or the position is rejected.
void report_base_station(const DecodedMessage& message, const DecoderContext& context);

}  // namespace bv
