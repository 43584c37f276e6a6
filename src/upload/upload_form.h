#pragma once
// The form sent once a minute: a header naming the station, then one
// fixed-layout line per vessel heard in the last minute.
#include <ctime>

#include "vessels/table_texts.h"

namespace bv {

// The longest texts the formats can produce: every integer at its most digits
// (INT32_MIN: a sign and ten digits), the line number at 100.
//   header: "Lines=" 11 "&Reg=" 11 "&Extracode=" 11 "&Ver=2.3" "&Tt=" 11
inline constexpr int kMaxFormHeaderLength = 6 + 11 + 5 + 11 + 11 + 11 + 8 + 4 + 11;
//   line: "&line0100=", ten plain integers, two coordinates of 13 ("-21474.836480"),
//   three split numbers of 13 ("-214748364.-8"), the four texts, 18 separating blanks.
inline constexpr int kMaxVesselLineLength =
    10 + 10 * 11 + 2 * 13 + 3 * 13 +
    (kNameLength + kCallSignLength + kDestinationLength + kEtaLength) + 18;
// Sized so that a full table of the longest lines always fits: no line is ever
// dropped, so "Lines" always equals the lines sent.
inline constexpr int kUploadFormCapacity = kMaxFormHeaderLength + kTableRows * kMaxVesselLineLength;

struct UploadForm {
  char text[kUploadFormCapacity + 1];  // always NUL-terminated
  int length = 0;                      // characters in text
  int lines_sent = 0;                  // vessel lines appended
};

// Writes the header ("Lines" = count, "Tt" = now) and one line per fresh row
// in table order into form. count is what count_fresh_vessels returned for the
// same cutoff. The table is not changed.
void build_upload_form(const VesselRows& table, int count, int cutoff, std::time_t now,
                       int station_serial, int extra_code, UploadForm& form);

}  // namespace bv
