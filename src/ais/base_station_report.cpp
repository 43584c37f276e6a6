#include "ais/base_station_report.h"

#include <cstdio>

#include "ais/position.h"

namespace bv {

void decode_base_station_report(const DecoderContext& context) {
  BitBuffer& bits = context.bits;
  bits.read_position = 6;
  bits.read_bits(2);                     // 6-7 repeat indicator
  const int mmsi = bits.read_bits(30);   // 8-37
  if (mmsi < 1) return;
  const int year = bits.read_bits(14);   // 38-51
  const int month = bits.read_bits(4);   // 52-55
  const int day = bits.read_bits(5);     // 56-60
  const int hour = bits.read_bits(5);    // 61-65
  const int minute = bits.read_bits(6);  // 66-71
  const int second = bits.read_bits(6);  // 72-77
  bits.read_bits(1);                     // 78 position accuracy
  const int raw_longitude = bits.read_bits(28);  // 79-106
  const int raw_latitude = bits.read_bits(27);   // 107-133
  const int fix_type = bits.read_bits(4);        // 134-137
  // The spare bits, RAIM flag and radio status are not read.

  const int longitude = longitude_from_raw(raw_longitude);
  const int latitude = latitude_from_raw(raw_latitude);
  if (!position_is_valid(latitude, longitude) || mmsi > kMaxMmsi) return;

  const Console& console = context.console;
  switch (context.message_line()) {
    case MessageLine::none:
      break;
    case MessageLine::long_line: {
      const CoordinateText lat = latitude_text(latitude);
      const CoordinateText lon = longitude_text(longitude);
      std::fprintf(console.out,
                   "%09d;Base station %04d-%02d-%02d;%02d:%02d:%02d;%d.%05d%c;%d.%05d%c;fix %d;%s\n",
                   mmsi, year, month, day, hour, minute, second, lat.degrees, lat.fraction,
                   lat.letter, lon.degrees, lon.fraction, lon.letter, fix_type,
                   context.receive_time);
      break;
    }
    case MessageLine::short_line:
      std::fprintf(console.out, "%09d;Base station;%s\n", mmsi, context.receive_time);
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
  report.ais_class = 'S';
  vessels.commit_pending_report();
}

}  // namespace bv
