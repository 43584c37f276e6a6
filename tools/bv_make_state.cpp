// Writes a state file (--state-file) holding days of made-up reception, kept
// by the program's own history and written by its own codec, so that a
// station started on it has hours and days of history to show at once:
//
//   bv_make_state --output=PATH --station-position=LAT,LON [--days=1..60]
//                 [--now=UNIX_SECONDS] [--fading]
//
// The history runs from DAYS days before --now (the time now without it) up
// to --now, a minute at a time: each minute brings sentences, messages of
// types 1, 3 and 5, a few dropped lines and an upload cycle (every tenth one
// failed). A fleet of 36 vessels, one per 10-degree sector seen from the
// station, reports every 5 minutes; each lies farther out the longer ago, so
// the 7-day range reaches beyond the 24-hour one. Once a day the first of
// them sends one report 1000 nautical miles off its track, which the range
// sets aside. With --fading the last four hours bring a tenth of the
// messages, so that the history ends with reception fading. A summary goes
// to standard error. Exit status: 0, 1 when the
// file cannot be written, 2 for bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "ais/decoded_message.h"
#include "common/argument_text.h"
#include "common/console.h"
#include "report/history_state.h"
#include "report/reception_history.h"
#include "report/station_position.h"

namespace {

constexpr int kFleet = 36;
constexpr int kFirstMmsi = 263100000;
constexpr double kEarthRadiusNm = 6371008.8 / 1852.0;
constexpr double kPi = 3.14159265358979323846;

// The point nm away on an initial bearing, in 1/100000 degree.
bv::GeoPoint destination(bv::GeoPoint from, double bearing, double nm) {
  const double lat1 = from.latitude / 100000.0 * kPi / 180;
  const double lon1 = from.longitude / 100000.0 * kPi / 180;
  const double theta = bearing * kPi / 180;
  const double delta = nm / kEarthRadiusNm;
  const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) +
                                std::cos(lat1) * std::sin(delta) * std::cos(theta));
  const double lon2 = lon1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat1),
                                        std::cos(delta) - std::sin(lat1) * std::sin(lat2));
  double lon = lon2 * 180 / kPi;
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
  return {static_cast<int>(std::lround(lat2 * 180 / kPi * 100000)),
          static_cast<int>(std::lround(lon * 100000))};
}

bv::DecodedMessage position_report(int mmsi, bv::GeoPoint where) {
  bv::DecodedMessage message;
  message.type = 1;
  message.mmsi = mmsi;
  message.decoded = true;
  message.complete = true;
  message.has_position = true;
  message.latitude = where.latitude;
  message.longitude = where.longitude;
  message.heading = 511;
  return message;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "bv_make_state: %s\nusage: bv_make_state --output=PATH --station-position=LAT,LON "
               "[--days=1..60] [--now=UNIX_SECONDS] [--fading]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  bv::GeoPoint station{};
  bool positioned = false;
  long long days = 9;
  long long now = static_cast<long long>(std::time(nullptr));
  bool fading = false;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if ((value = bv::long_option_value(argv[i], "--output")) != nullptr) {
      output = value;
    } else if ((value = bv::long_option_value(argv[i], "--station-position")) != nullptr) {
      if (!bv::parse_station_position(value, station)) return usage("bad --station-position");
      positioned = true;
    } else if ((value = bv::long_option_value(argv[i], "--days")) != nullptr) {
      if (!bv::read_digits(value, 1, 60, days)) return usage("bad --days");
    } else if ((value = bv::long_option_value(argv[i], "--now")) != nullptr) {
      if (!bv::read_digits(value, 100 * 86400, 1ULL << 40, now)) return usage("bad --now");
    } else if (std::strcmp(argv[i], "--fading") == 0) {
      fading = true;
    } else {
      return usage(argv[i]);
    }
  }
  if (output == nullptr || !positioned) return usage("--output and --station-position are needed");

  bv::Console console{stderr, stderr, {}};
  bv::StationPosition position(console);
  position.set_from_option(station);
  const std::time_t end = static_cast<std::time_t>(now);
  const std::time_t begin = end - static_cast<std::time_t>(days) * 86400;
  // The history is large (90 days of hours): not on the stack.
  auto history = std::make_unique<bv::ReceptionHistory>(position, begin);
  bv::RunningTotals totals;
  long long reports = 0, set_aside = 0;
  for (std::time_t t = begin; t <= end; t += 60) {
    const long long minute = (t - begin) / 60;
    const double days_ago = static_cast<double>(end - t) / 86400;
    if (minute % 5 == 0) {
      for (int k = 0; k < kFleet; ++k) {
        // Closer in as the days pass: 6 to 12 nautical miles now, 2 more for
        // each day back.
        const double nm = 6 + (k % 7) + 2 * days_ago;
        const bv::GeoPoint where = destination(station, 10 * k + 5, nm);
        history->after_message(position_report(kFirstMmsi + k, where), t);
        ++reports;
      }
    }
    if (minute % 1440 == 722) {
      const bv::GeoPoint stray = destination(station, 185, 1000);
      history->after_message(position_report(kFirstMmsi, stray), t + 30);
      ++set_aside;
    }
    const std::uint64_t share = fading && end - t < 4 * 3600 ? 10 : 1;
    totals[bv::Counter::sentences] += (40 + static_cast<std::uint64_t>(minute % 17)) / share;
    totals[bv::message_type_counter(1)] += (30 + static_cast<std::uint64_t>(minute % 11)) / share;
    totals[bv::message_type_counter(3)] += 4 / share;
    totals[bv::message_type_counter(5)] += 2 / share;
    totals[bv::Counter::dropped_checksum] += minute % 7 == 0 ? 1 : 0;
    totals[bv::Counter::dropped_framing] += minute % 13 == 0 ? 1 : 0;
    if (minute % 10 == 9) {
      ++totals[bv::Counter::uploads_failed];
    } else {
      ++totals[bv::Counter::uploads_ok];
    }
    // Taken in at the minute's end, but never after --now: a history
    // reaching past it would be a clock set back to the program reading it.
    history->account(totals, std::min<std::time_t>(t + 59, end));
  }
  const std::string bytes = bv::encode_history_state(*history);
  std::FILE* file = std::fopen(output, "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(output);
    return 1;
  }
  std::fprintf(stderr, "%lld days, %lld position reports from %d vessels, %lld set aside, %zu bytes\n",
               days, reports, kFleet, set_aside, bytes.size());
  return 0;
}
