// Bytes the state file costs the card in a day at a full 90-day history:
// a history run through 90 days a minute at a time (the clock given, never
// waited for), then a day of saves every 10 minutes as the station makes
// them. "single_file" is what one file of every bucket, replaced at each
// save, hands the disk; "state_files" what the state file and its journal
// hand it (appends, the daily rewrite). The argument is the vessels heard
// in a day (the day's MMSI set, the largest part of the recent file).
// The files go to BV_BENCH_DIR (default /var/tmp). For the record, what
// the history document (--history-file, in /run) costs a day at that size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/version.h"
#include "report/history_report.h"
#include "report/history_state.h"
#include "report/reception_history.h"
#include "report/station_position.h"

namespace {

constexpr std::time_t kStart = 1700006400;  // a UTC midnight
constexpr int kLatitude = 5450000;          // 1e-5 degrees
constexpr int kLongitude = 820000;

std::string bench_dir() {
  const char* directory = std::getenv("BV_BENCH_DIR");
  return directory != nullptr ? directory : "/var/tmp";
}

// A minute of a busy station: traffic counted, the vessels of the minute
// in the sets, and each hour a range mark in every sector for two classes.
struct Traffic {
  bv::RunningTotals totals;
  std::uint32_t vessels_per_day;

  void minute(bv::ReceptionHistory& history, std::time_t now) {
    totals[bv::Counter::sentences] += 900 + static_cast<std::uint64_t>(now / 60 % 13);
    totals[bv::message_type_counter(1)] += 600;
    totals[bv::message_type_counter(5)] += 80;
    totals[bv::Counter::dropped_checksum] += now / 60 % 3;
    history.account(totals, now);
    const std::uint32_t day = static_cast<std::uint32_t>(now / 86400);
    for (std::uint32_t k = 0; k < 60; ++k) {
      const std::uint32_t vessel = (static_cast<std::uint32_t>(now / 60) * 61 + k * 977) % vessels_per_day;
      const std::uint32_t mmsi = 211000000 + day % 7 * 100000 + vessel;
      history.minute_set().insert(mmsi);
      history.hour_set().insert(mmsi);
      history.day_set().insert(mmsi);
    }
    if (now % 3600 != 1800) return;
    for (int range_class = 0; range_class < 2; ++range_class) {
      for (int sector = 0; sector < bv::kSectors; ++sector) {
        const double bearing = (sector * 10 + 5) * M_PI / 180;
        const double degrees = 0.2 + 0.01 * static_cast<double>(now / 3600 % 20);
        const int latitude = kLatitude + static_cast<int>(degrees * std::cos(bearing) * 1e5);
        const int longitude = kLongitude + static_cast<int>(degrees * std::sin(bearing) * 1.7e5);
        const int mmsi = 219000000 + range_class * 1000 + sector;
        const auto kind = static_cast<bv::RangeClass>(range_class);
        history.mark_range(kind, mmsi, latitude, longitude, now);
        history.mark_range(kind, mmsi, latitude, longitude, now + 20);
      }
    }
  }
};

void BM_StateBytesPerDay(benchmark::State& state) {
  std::FILE* null_out = std::fopen("/dev/null", "w");
  const bv::Console console{null_out, null_out, {}};
  bv::StationPosition position(console);
  position.set_from_option({kLatitude, kLongitude});
  const std::string path = bench_dir() + "/bv-state-bench." + std::to_string(getpid());
  for (auto _ : state) {
    auto history = std::make_unique<bv::ReceptionHistory>(position, kStart);
    Traffic traffic{{}, static_cast<std::uint32_t>(state.range(0))};
    std::time_t now = kStart;
    for (; now < kStart + 90 * 86400 + 15 * 3600; now += 60) traffic.minute(*history, now);
    bv::StateFiles files(path, path + bv::kJournalSuffix);
    if (files.save(*history) != 0) {
      state.SkipWithError("save failed");
      break;
    }
    const std::uint64_t at_start = files.bytes_written();
    std::uint64_t single_file = 0;
    // A day from mid-afternoon, so that it passes a midnight.
    const std::time_t day_end = now + 86400;
    for (now += 60; now <= day_end; now += 60) {
      traffic.minute(*history, now);
      if (now % 600 != 0) continue;
      single_file += bv::encode_history_state(*history).size();
      if (files.save(*history) != 0) {
        state.SkipWithError("save failed");
        break;
      }
    }
    state.counters["single_file_bytes_per_day"] = static_cast<double>(single_file);
    state.counters["state_files_bytes_per_day"] =
        static_cast<double>(files.bytes_written() - at_start);
    state.counters["full_state_bytes"] =
        static_cast<double>(bv::encode_history_state(*history).size());
    state.counters["recent_state_bytes"] =
        static_cast<double>(bv::encode_recent_state(*history, 1, 0).size());
    // For the record: the history document, replaced once a minute in /run.
    state.counters["history_json_bytes_per_day"] = 1440.0 *
        static_cast<double>(bv::format_history_document(*history, position, bv::kVersionText, now).size());
    state.counters["journal_rewrite_bytes"] = static_cast<double>(at_start) -
        static_cast<double>(bv::encode_recent_state(*history, 1, 0).size());
  }
  unlink(path.c_str());
  unlink((path + bv::kJournalSuffix).c_str());
  std::fclose(null_out);
}

BENCHMARK(BM_StateBytesPerDay)->Arg(1500)->Arg(6000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
