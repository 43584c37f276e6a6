#include "ais/static_voyage_data.h"

#include <cstdio>
#include <cstring>

#include "ais/line_text.h"
#include "ais/name_tables.h"

namespace bv {

// Up to five characters a read: a 30-bit read returns what five 6-bit reads
// from the same place would, bit for bit, past the message's end included.
void read_six_bit_text(BitBuffer& bits, char* out, int chars) {
  for (int i = 0; i < chars; i += 5) {
    const int group = chars - i < 5 ? chars - i : 5;
    const int value = bits.read_bits(6 * group);
    for (int k = 0; k < group; ++k) out[i + k] = six_bit_char((value >> (6 * (group - 1 - k))) & 63);
  }
  out[chars] = '\0';
}

namespace {

char* two_digits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

void format_eta(char* out, int month, int day, int hour, int minute) {
  std::memcpy(out, month_name(month), 3);
  char* p = two_digits(out + 3, day);
  *p++ = ' ';
  p = two_digits(p, hour);
  *p++ = ':';
  p = two_digits(p, minute);
  *p = '\0';
}

void decode_static_voyage_data(BitBuffer& bits, DecodedMessage& message) {
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);         // 6-7
  message.mmsi = bits.read_bits(30);          // 8-37; no upper limit for this type
  message.station_class = StationClass::class_a;
  message.complete = bits.bit_count >= 422;
  if (message.mmsi < 1) return;  // nothing more is read
  bits.read_bits(2);                          // 38-39 AIS version
  message.imo = reduce_imo(bits.read_bits(30));  // 40-69
  read_six_bit_text(bits, message.call_sign, kCallSignLength);  // 70-111
  read_six_bit_text(bits, message.name, kNameLength);           // 112-231
  message.ship_type = bits.read_bits(8);      // 232-239
  const Dimensions size = split_dimensions(bits.read_bits(30));  // 240-269
  bits.read_bits(4);                          // 270-273 position fixing device
  message.eta_month = bits.read_bits(4);      // 274-277
  message.eta_day = bits.read_bits(5);        // 278-282
  message.eta_hour = bits.read_bits(5);       // 283-287
  message.eta_minute = bits.read_bits(6);     // 288-293
  message.draught = bits.read_bits(8);        // 294-301
  read_six_bit_text(bits, message.destination, kDestinationLength);  // 302-421
  // The data terminal flag and the spare bit (422-423) are not read.
  message.to_bow = size.to_bow;
  message.to_stern = size.to_stern;
  message.to_port = size.to_port;
  message.to_starboard = size.to_starboard;
}

void report_static_voyage_data(const DecodedMessage& message, const DecoderContext& context) {
  const int mmsi = message.mmsi;
  if (mmsi < 1) return;
  const int imo = message.imo;
  const char* call_sign = message.call_sign;
  const char* name = message.name;
  const int ship_type = message.ship_type;
  const Dimensions size{message.to_bow, message.to_stern, message.to_port, message.to_starboard};
  const int eta_month = message.eta_month;
  const int eta_day = message.eta_day;
  const int eta_hour = message.eta_hour;
  const int eta_minute = message.eta_minute;
  const int draught = message.draught;
  const char* destination = message.destination;
  const int length = size.to_bow + size.to_stern;
  const int beam = size.to_port + size.to_starboard;

  const Console& console = context.console;
  switch (context.message_line()) {
    case MessageLine::none:
      break;
    case MessageLine::long_line: {
      LineText line;
      line.number(mmsi, 9).text(";(").number(imo, 7).text(");(").text(call_sign).text(");");
      line.text(name).character(';').text(ship_type_name(ship_type)).text(";-> ");
      line.text(month_name(eta_month)).number(eta_day, 2).character(' ').number(eta_hour, 2);
      line.character(':').number(eta_minute, 2).character(' ').text(destination).character(';');
      line.number(length).character(' ').number(beam).character(' ').number(draught / 10);
      line.character('.').number(draught % 10, 1).character(' ').number(size.to_bow);
      line.character(' ').number(size.to_port).character(';').text(context.receive_time);
      line.character('\n').write_to(console.out);
      break;
    }
    case MessageLine::short_line:
      write_short_line(console.out, mmsi, name, context.receive_time);
      break;
  }

  Vessels& vessels = context.vessels;
  vessels.reset_pending_report();
  VesselRecord& report = vessels.PendingReport;
  report.mmsi = mmsi;
  report.imo = imo;
  std::memcpy(report.name, name, sizeof report.name);
  std::memcpy(report.call_sign, call_sign, sizeof report.call_sign);
  std::memcpy(report.destination, destination, sizeof report.destination);
  report.ship_type = ship_type;
  report.draught = draught;
  report.length = length;
  report.dim_to_bow = size.to_bow;
  report.beam = beam;
  report.dim_to_port = size.to_port;
  format_eta(report.eta, eta_month, eta_day, eta_hour, eta_minute);
  report.ais_class = 'A';
  // last_heard stays 0: a known vessel's last-heard time is not refreshed.
  vessels.commit_pending_report();
}

}  // namespace bv
