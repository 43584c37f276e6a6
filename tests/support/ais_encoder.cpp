#include "support/ais_encoder.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "ais/nmea_fields.h"

namespace bv::test {

BitWriter& BitWriter::field(int width, std::int64_t value) {
  if (width < 1 || width > 32) throw std::invalid_argument("bit field width out of 1..32");
  // Only the low bits survive the mask: -1 in a width of 4 is sent as 1111, and 16 in the same
  // width as 0000. Working in 64 bits keeps the shift defined at width 32.
  const std::uint64_t masked = static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << width) - 1);
  for (int shift = width - 1; shift >= 0; --shift) {
    bits_.push_back(static_cast<std::uint8_t>((masked >> shift) & 1));
  }
  return *this;
}

BitWriter& BitWriter::fields(std::initializer_list<BitField> list) {
  for (const BitField& f : list) field(f.width, f.value);
  return *this;
}

BitWriter& BitWriter::text(std::string_view text, int chars) {
  if (static_cast<int>(text.size()) > chars) throw std::invalid_argument("six-bit text too long");
  for (int i = 0; i < chars; ++i) {
    field(6, i < static_cast<int>(text.size()) ? six_bit_code(text[i]) : 0);
  }
  return *this;
}

Bits pack_bits(std::initializer_list<BitField> fields) { return BitWriter().fields(fields).bits(); }

int six_bit_code(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // 'A' (65) becomes 1 and '_' (95) becomes 31; the characters from space to '?' keep their ASCII
  // codes, 32 to 63.
  if (c >= '@' && c <= '_') return c - '@';
  if (c >= ' ' && c <= '?') return c;
  throw std::invalid_argument("character outside the six-bit alphabet");
}

char armour_char(int value) {
  value &= 63;
  // The two offsets leave a gap of eight characters: 39 gives 87 ('W'), but 40 gives 96, the
  // backquote.
  return static_cast<char>(value < 40 ? value + 48 : value + 56);
}

ArmouredPayload armour(const Bits& bits) {
  ArmouredPayload payload;
  // Rounds up to whole characters: 168 bits fill 28 exactly, while 424 bits need 71, with 2 fill
  // bits.
  const std::size_t chars = (bits.size() + 5) / 6;
  payload.fill_bits = static_cast<int>(chars * 6 - bits.size());
  for (std::size_t c = 0; c < chars; ++c) {
    int value = 0;
    for (std::size_t b = c * 6; b < c * 6 + 6; ++b) value = 2 * value + (b < bits.size() ? bits[b] : 0);
    payload.text.push_back(armour_char(value));
  }
  return payload;
}

std::string nmea_checksum(std::string_view body) {
  // The bv:: is needed, because inside bv::test the plain name finds this function, which hides
  // the outer one.
  const unsigned sum = bv::nmea_checksum(body.data(), static_cast<int>(body.size()));
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
  return hex;
}

std::string make_sentence(std::string_view payload, int fill_bits, const SentenceFields& fields) {
  std::string body = fields.talker + "," + std::to_string(fields.total) + "," +
                     std::to_string(fields.number) + "," + fields.sequence_id + "," +
                     fields.channel + "," + std::string(payload) + "," + std::to_string(fill_bits);
  return "!" + body + "*" + nmea_checksum(body) + "\r\n";
}

std::vector<std::string> make_sentences(const Bits& bits, const SplitOptions& options) {
  const ArmouredPayload payload = armour(bits);
  // A limit below 1 counts as 1, which keeps the division below from dividing by zero.
  const int max_chars = options.max_payload_chars > 0 ? options.max_payload_chars : 1;
  const int length = static_cast<int>(payload.text.size());
  // An empty message still gets one sentence. With a limit of 60, 71 characters give (71 + 59) /
  // 60 = 2 sentences, of 60 and 11.
  const int total = length == 0 ? 1 : (length + max_chars - 1) / max_chars;
  std::vector<std::string> sentences;
  for (int number = 1; number <= total; ++number) {
    SentenceFields fields;
    fields.total = total;
    fields.number = number;
    fields.sequence_id = total > 1 ? options.sequence_id : "";
    fields.channel = options.channel;
    fields.talker = options.talker;
    const std::string part = payload.text.substr(static_cast<std::size_t>((number - 1) * max_chars),
                                                 static_cast<std::size_t>(max_chars));
    sentences.push_back(make_sentence(part, number == total ? payload.fill_bits : 0, fields));
  }
  return sentences;
}

std::string encode_message(const Bits& bits, const SplitOptions& options) {
  std::string all;
  for (const std::string& sentence : make_sentences(bits, options)) all += sentence;
  return all;
}

// 38.69 degrees becomes 23214000. A plain cast would turn a product just under a whole number into
// the one below.
int raw_position(double degrees) { return static_cast<int>(std::lround(degrees * 600000.0)); }

Bits encode_position_report(const PositionReportFields& f) {
  return pack_bits({
      {6, f.type},
      {2, f.repeat},
      {30, f.mmsi},
      {4, f.nav_status},
      {8, f.rate_of_turn},
      {10, f.sog},
      {1, f.accuracy},
      {28, f.longitude},
      {27, f.latitude},
      {12, f.cog},
      {9, f.heading},
      {6, f.time_stamp},
      {25, f.tail},
  });
}

Bits encode_base_station_report(const BaseStationFields& f) {
  return pack_bits({
      {6, 4},
      {2, f.repeat},
      {30, f.mmsi},
      {14, f.year},
      {4, f.month},
      {5, f.day},
      {5, f.hour},
      {6, f.minute},
      {6, f.second},
      {1, f.accuracy},
      {28, f.longitude},
      {27, f.latitude},
      {4, f.fix_type},
      {30, f.tail},
  });
}

// The calls run in transmission order, so the text fields split the numeric ones into three
// groups.
Bits encode_static_voyage_data(const StaticVoyageFields& f) {
  BitWriter writer;
  writer.fields({{6, 5}, {2, f.repeat}, {30, f.mmsi}, {2, f.ais_version}, {30, f.imo}});
  writer.text(f.call_sign, 7).text(f.name, 20);
  writer.fields({
      {8, f.ship_type},
      {9, f.to_bow},
      {9, f.to_stern},
      {6, f.to_port},
      {6, f.to_starboard},
      {4, f.fix_type},
      {4, f.eta_month},
      {5, f.eta_day},
      {5, f.eta_hour},
      {6, f.eta_minute},
      {8, f.draught},
  });
  writer.text(f.destination, 20);
  writer.fields({{1, f.dte}, {1, 0}});
  return writer.bits();
}

Bits encode_sar_aircraft_report(const SarAircraftFields& f) {
  return pack_bits({
      {6, 9},
      {2, f.repeat},
      {30, f.mmsi},
      {12, f.altitude},
      {10, f.sog},
      {1, f.accuracy},
      {28, f.longitude},
      {27, f.latitude},
      {12, f.cog},
      {6, f.time_stamp},
      {32, f.tail >> 2},
      {2, f.tail},
  });
}

namespace {

void write_class_b_position(BitWriter& writer, int type, const ClassBPositionFields& f) {
  writer.fields({
      {6, type},
      {2, f.repeat},
      {30, f.mmsi},
      {8, 0},
      {10, f.sog},
      {1, f.accuracy},
      {28, f.longitude},
      {27, f.latitude},
      {12, f.cog},
      {9, f.heading},
      {6, f.time_stamp},
  });
}

}  // namespace

Bits encode_class_b_position_report(const ClassBPositionFields& f) {
  BitWriter writer;
  write_class_b_position(writer, 18, f);
  writer.field(29, f.tail);
  return writer.bits();
}

Bits encode_class_b_extended_report(const ClassBExtendedFields& f) {
  BitWriter writer;
  write_class_b_position(writer, 19, f.position);
  writer.field(4, 0).text(f.name, 20);
  writer.fields({
      {8, f.ship_type},
      {9, f.to_bow},
      {9, f.to_stern},
      {6, f.to_port},
      {6, f.to_starboard},
      {4, f.fix_type},
      {1, 0},
      {1, 0},
      {1, 0},
      {4, 0},
  });
  return writer.bits();
}

Bits encode_aid_to_navigation_report(const AidToNavigationFields& f) {
  BitWriter writer;
  writer.fields({{6, 21}, {2, f.repeat}, {30, f.mmsi}, {5, f.aid_type}});
  writer.text(f.name, 20);
  writer.fields({
      {1, f.accuracy},
      {28, f.longitude},
      {27, f.latitude},
      {9, f.to_bow},
      {9, f.to_stern},
      {6, f.to_port},
      {6, f.to_starboard},
      {4, f.fix_type},
      {6, f.time_stamp},
      {1, f.off_position},
      {8, 0},
      {1, 0},
      {1, f.virtual_aid},
      {1, 0},
      {1, 0},
  });
  if (f.name_extension.size() > 14) throw std::invalid_argument("name extension too long");
  writer.text(f.name_extension, static_cast<int>(f.name_extension.size()));
  return writer.bits();
}

Bits encode_class_b_static_data(const ClassBStaticFields& f) {
  BitWriter writer;
  writer.fields({{6, 24}, {2, f.repeat}, {30, f.mmsi}, {2, f.part}});
  if (f.part == 0) return writer.text(f.name, 20).bits();
  writer.field(8, f.ship_type).text(f.vendor, 3).fields({{4, f.model}, {20, f.serial}});
  writer.text(f.call_sign, 7);
  writer.fields({{9, f.to_bow}, {9, f.to_stern}, {6, f.to_port}, {6, f.to_starboard}, {6, 0}});
  return writer.bits();
}

Bits encode_long_range_position(const LongRangeFields& f) {
  return pack_bits({
      {6, 27},
      {2, f.repeat},
      {30, f.mmsi},
      {1, f.accuracy},
      {1, f.raim},
      {4, f.nav_status},
      {18, f.longitude},
      {17, f.latitude},
      {6, f.sog},
      {9, f.cog},
      {1, f.latency},
      {1, 0},
  });
}

}  // namespace bv::test
