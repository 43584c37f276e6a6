#include "ais/base_station_report.h"

#include <cstdio>

#include "ais/line_text.h"
#include "ais/position.h"

namespace bv {

void decode_base_station_report(BitBuffer& bits, DecodedMessage& message) {
  bits.read_position = 6;
  message.repeat = bits.read_bits(2);    // 6-7
  message.mmsi = bits.read_bits(30);     // 8-37
  message.station_class = StationClass::base_station;
  message.complete = bits.bit_count >= 138;
  if (message.mmsi < 1) return;  // nothing more is read
  message.year = bits.read_bits(14);     // 38-51
  message.month = bits.read_bits(4);     // 52-55
  message.day = bits.read_bits(5);       // 56-60
  message.hour = bits.read_bits(5);      // 61-65
  message.minute = bits.read_bits(6);    // 66-71
  message.second = bits.read_bits(6);    // 72-77
  bits.read_bits(1);                     // 78 position accuracy
  const int raw_longitude = bits.read_bits(28);  // 79-106
  const int raw_latitude = bits.read_bits(27);   // 107-133
  message.fix_type = bits.read_bits(4);          // 134-137
  // The spare bits, RAIM flag and radio status are not read.
  message.longitude = longitude_from_raw(raw_longitude);
  message.latitude = latitude_from_raw(raw_latitude);
  message.has_position = true;
}

void report_base_station(const DecodedMessage& message, const DecoderContext& context) {
  const int mmsi = message.mmsi;
  if (mmsi < 1) return;
  const int latitude = message.latitude;
  const int longitude = message.longitude;
  if (!position_is_valid(latitude, longitude) || mmsi > kMaxMmsi) return;
  const int year = message.year;
  const int month = message.month;
  const int day = message.day;
  const int hour = message.hour;
  const int minute = message.minute;
  const int second = message.second;
  const int fix_type = message.fix_type;

  const Console& console = context.console;
  switch (context.message_line()) {
    case MessageLine::none:
      break;
    case MessageLine::long_line: {
      const CoordinateText lat = latitude_text(latitude);
      const CoordinateText lon = longitude_text(longitude);
      LineText line;
      line.number(mmsi, 9).text(";Base station ").number(year, 4).character('-');
      line.number(month, 2).character('-').number(day, 2).character(';').number(hour, 2);
      line.character(':').number(minute, 2).character(':').number(second, 2).character(';');
      line.number(lat.degrees).character('.').number(lat.fraction, 5).character(lat.letter);
      line.character(';');
      line.number(lon.degrees).character('.').number(lon.fraction, 5).character(lon.letter);
      line.text(";fix ").number(fix_type).character(';').text(context.receive_time);
      line.character('\n').write_to(console.out);
      break;
    }
    case MessageLine::short_line:
      write_short_line(console.out, mmsi, "Base station", context.receive_time);
      break;
  }

  Vessels& vessels = context.vessels;
  vessels.reset_pending_report();
  VesselRecord& report = vessels.PendingReport;
  report.mmsi = mmsi;
  report.latitude = latitude;
  report.longitude = longitude;
  report.ship_type = kBaseStationShipType;
  report.nav_status = kBaseStationNavStatus;
  report.last_heard = static_cast<std::int32_t>(context.clock.now());
  report.ais_class = kBaseStationClass;
  vessels.commit_pending_report();
}

}  // namespace bv
