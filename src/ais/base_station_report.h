#pragma once
// Message type 4: a shore station's identity, position and UTC time.
#include "ais/decoder_context.h"

namespace bv {

// Base stations enter the table like vessels, with these fixed codes.
inline constexpr int kBaseStationShipType = 130;
inline constexpr int kBaseStationNavStatus = 14;

// Reads bits 6 to 137; prints its line when asked and commits the station,
// unless the MMSI or the position is rejected.
void decode_base_station_report(const DecoderContext& context);

}  // namespace bv
