#include "ais/position_report.h"

#include <cstdio>
#include <cstring>

#include "ais/line_text.h"
#include "ais/name_tables.h"
#include "ais/position.h"

namespace bv {

namespace {

// Writes value's last `digits` decimal digits, leading zeros included.
char* write_digits(char* out, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + digits;
}

}  // namespace

// Written digit by digit: these run for every position report under "-vvv",
// where snprintf cost more than the decoding.
void format_speed_text(char* out, int sog) {
  if (sog > 1022 || sog < 0) {
    std::memcpy(out, " unk. ", 7);
    return;
  }
  const int whole = sog / 10;  // "%2d": a blank before a single digit
  char* p = out;
  if (whole < 10) *p++ = ' ';
  p = write_digits(p, whole, whole >= 100 ? 3 : whole >= 10 ? 2 : 1);
  *p++ = '.';
  p = write_digits(p, sog % 10, 1);
  std::memcpy(p, "kt", 3);
}

void format_course_text(char* out, int cog) {
  if (cog > 3599 || cog < 0) {
    std::memcpy(out, " unk. ", 7);
    return;
  }
  char* p = write_digits(out, cog / 10, 3);
  *p++ = '.';
  p = write_digits(p, cog % 10, 1);
  std::memcpy(p, "\xC2\xBA", 3);
}

void decode_position_report(BitBuffer& bits, DecodedMessage& message) {
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);         // 6-7
  message.mmsi = bits.read_bits(30);          // 8-37
  message.station_class = StationClass::class_a;
  message.complete = bits.bit_count >= 168;
  if (message.mmsi < 1) return;  // nothing more is read
  message.nav_status = bits.read_bits(4);     // 38-41
  message.rate_of_turn = bits.read_bits(8);   // 42-49, kept unsigned as sent
  message.sog = bits.read_bits(10);           // 50-59
  bits.read_position += 1;                    // 60 position accuracy, not kept
  const int raw_longitude = bits.read_bits(28);  // 61-88
  const int raw_latitude = bits.read_bits(27);   // 89-115
  message.cog = bits.read_bits(12);           // 116-127
  message.heading = bits.read_bits(9);        // 128-136
  message.time_stamp = bits.read_bits(6);     // 137-142
  // 143-146, 147, 148 and 149-167 are not kept: passed over, not read.
  bits.read_position += 4 + 1 + 1 + 19;
  message.latitude = latitude_from_raw(raw_latitude);
  message.longitude = longitude_from_raw(raw_longitude);
  message.has_position = true;
}

void report_position(const DecodedMessage& message, const DecoderContext& context) {
  const int mmsi = message.mmsi;
  if (mmsi < 1) return;
  const int latitude = message.latitude;
  const int longitude = message.longitude;
  if (!position_is_valid(latitude, longitude) || mmsi > kMaxMmsi) return;
  const int nav_status = message.nav_status;
  const int rate_of_turn = message.rate_of_turn;
  const int sog = message.sog;
  const int cog = message.cog;
  const int heading = message.heading;
  const int time_stamp = message.time_stamp;

  const Console& console = context.console;
  switch (context.message_line()) {
    case MessageLine::none:
      break;
    case MessageLine::long_line: {
      char speed[16];
      char course[16];
      format_speed_text(speed, sog);
      format_course_text(course, cog);
      const CoordinateText lat = latitude_text(latitude);
      const CoordinateText lon = longitude_text(longitude);
      LineText line;
      line.number(mmsi, 9).character(';').text(nav_status_name(nav_status)).character(';');
      line.number(rate_of_turn, 3).text("\xC2\xBA';").text(speed).character(';');
      line.number(lat.degrees).character('.').number(lat.fraction, 5).character(lat.letter);
      line.character(';');
      line.number(lon.degrees).character('.').number(lon.fraction, 5).character(lon.letter);
      line.character(';').text(course).character(';').number(heading, 3).text("\xC2\xBA;");
      line.number(time_stamp, 2).text("s;").text(context.receive_time).character('\n');
      line.write_to(console.out);
      break;
    }
    case MessageLine::short_line:
      write_short_line(console.out, mmsi, nav_status_name(nav_status), context.receive_time);
      break;
  }

  Vessels& vessels = context.vessels;
  vessels.reset_pending_report();
  VesselRecord& report = vessels.PendingReport;
  report.mmsi = mmsi;
  report.nav_status = nav_status;
  report.latitude = latitude;
  report.longitude = longitude;
  report.sog = sog;
  report.cog = cog;
  report.heading = heading;
  report.rate_of_turn = rate_of_turn;
  report.last_heard = static_cast<std::int32_t>(context.clock.now());
  report.ais_class = 'A';
  vessels.commit_pending_report();
}

}  // namespace bv
