#pragma once
// Message types 1, 2 and 3: the Class A position report.
#include "ais/decoded_message.h"
#include "ais/decoder_context.h"

namespace bv {

// The console's speed text, for sog from its 10-bit field: " unk. " above
// 1022, else "%2d.%01dkt". out holds 16.
void format_speed_text(char* out, int sog);
// The console's course text, for cog from its 12-bit field: " unk. " above
// 3599, else "%03d.%01dº". out holds 16.
void format_course_text(char* out, int cog);

// Reads the 168-bit report from bit 6 on into message.
void decode_position_report(BitBuffer& bits, DecodedMessage& message);
// Prints its line when asked and commits it to the table, unless the MMSI or
// the position is rejected.
void report_position(const DecodedMessage& message, const DecoderContext& context);

}  // namespace bv
