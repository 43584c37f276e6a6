#include "upload/upload_form.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/version.h"

namespace bv {

namespace {

// ---------------------------------------------------------------------------
// Text cleaning
// ---------------------------------------------------------------------------

// The form is not percent-encoded, so characters that would break a key=value
// pair (or the server's page) become blanks instead. '%' and '+' are among them
// because the server decodes the body as a urlencoded form, where "%0D%0A"
// would become a line break and '+' a blank inside its fixed-width line.
// Angle brackets matter only in the free texts; call sign and ETA keep them.
constexpr char kFreeTextReplaced[] = "&=\"'<>%+";
constexpr char kCodeTextReplaced[] = "&=\"'%+";

// Copies text into out, padded with blanks and cut to the width of out (its
// size less the terminator), with every character of `replaced` turned into a blank.
template <std::size_t N>
void clean_text(const char* text, const char* replaced, char (&out)[N]) {
  constexpr std::size_t width = N - 1;
  const std::size_t length = strnlen(text, width);
  std::memset(out, ' ', width);
  std::memcpy(out, text, length);
  out[width] = '\0';
  for (std::size_t i = 0; i < width; ++i) {
    if (std::strchr(replaced, out[i]) != nullptr) out[i] = ' ';
  }
}

// ---------------------------------------------------------------------------
// One vessel line
// ---------------------------------------------------------------------------

// Sign character and magnitude of a coordinate; the magnitude is taken in 64 bits
// so that even INT32_MIN has one.
struct Coordinate {
  char sign;
  int degrees;
  int fraction;
};

Coordinate split_coordinate(std::int32_t value) {
  const std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  return {value < 0 ? '-' : ' ', static_cast<int>(magnitude / 100000),
          static_cast<int>(magnitude % 100000)};
}

// Formats row as line number `number`; returns its length.
int format_vessel_line(const VesselRecord& row, int number, char* out, std::size_t size) {
  char name[kNameLength + 1];
  char call_sign[kCallSignLength + 1];
  char destination[kDestinationLength + 1];
  char eta[kEtaLength + 1];
  clean_text(row.name, kFreeTextReplaced, name);
  clean_text(row.call_sign, kCodeTextReplaced, call_sign);
  clean_text(row.destination, kFreeTextReplaced, destination);
  clean_text(row.eta, kCodeTextReplaced, eta);
  const Coordinate lat = split_coordinate(row.latitude);
  const Coordinate lon = split_coordinate(row.longitude);
  return std::snprintf(
      out, size,
      "&line%04d=%09d %010d %02d %02d %c%02d.%05d0 %c%03d.%05d0 %03d.%01d %03d.%01d %03d "
      "%02d.%01d %03d %02d %s %s %s %s %07d %03d %02d",
      number, row.mmsi, row.last_heard, row.nav_status, row.ship_type, lat.sign, lat.degrees,
      lat.fraction, lon.sign, lon.degrees, lon.fraction, row.sog / 10, row.sog % 10,
      row.cog / 10, row.cog % 10, row.heading, row.draught / 10, row.draught % 10, row.length,
      row.beam, name, call_sign, destination, eta, row.imo, row.dim_to_bow, row.dim_to_port);
}

}  // namespace

// ---------------------------------------------------------------------------
// The form
// ---------------------------------------------------------------------------

void build_upload_form(const VesselRows& table, int count, int cutoff, std::time_t now,
                       int station_serial, int extra_code, UploadForm& form) {
  const int header = std::snprintf(form.text, sizeof form.text,
                                   "Lines=%d&Reg=%d&Extracode=%d&Ver=%s&Tt=%d", count,
                                   station_serial, extra_code, kVersionText,
                                   static_cast<int>(now));
  form.length = header < 0 ? 0 : header;
  form.lines_sent = 0;

  int number = 0;
  for (const VesselRecord& row : table) {
    if (row.mmsi == 0) break;
    if (!heard_after(row, cutoff)) continue;
    ++number;
    char line[2 * kMaxVesselLineLength];
    const int length = format_vessel_line(row, number, line, sizeof line);
    // The capacity holds a full table of the longest lines, so this never drops
    // a line; it only guarantees that nothing can overrun the form.
    if (length < 0 || form.length + length > kUploadFormCapacity) continue;
    std::memcpy(form.text + form.length, line, static_cast<std::size_t>(length) + 1);
    form.length += length;
    ++form.lines_sent;
  }

  // Brackets, slashes and dollar signs are never sent, header included: each
  // becomes a blank.
  for (int i = 0; i < form.length; ++i) {
    char& c = form.text[i];
    if (c == '[' || c == ']' || c == '/' || c == '$') c = ' ';
  }
}

}  // namespace bv
