#pragma once
// The project's made-up receiver traffic, in three profiles, all from the test
// encoder and one seeded random sequence (SeededRandom), so the same options
// give the same bytes on every machine. tools/bv_make_traffic writes them out.
//
//   fixture  the golden recording: one line per case the reception chain must
//            get right, each described in an annotation (no randomness)
//   harbour  minutes of traffic around one port, for the demo
//   stream   any number of sentences from a pool of stations larger than the
//            table, for benchmarks, soak runs and fuzz seeds
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace bv::test {

// ---- fixture -------------------------------------------------------------------

struct ReceptionFixture {
  std::string recording;   // reception.nmea
  std::string annotation;  // reception.txt: which line holds what
};
ReceptionFixture make_reception_fixture();

// ---- harbour -------------------------------------------------------------------

struct HarbourOptions {
  std::uint64_t seed = 1;
  int minutes = 6;
  std::time_t start = 1717398000;  // 2024-06-03 07:00:00 UTC
};

struct HarbourTraffic {
  std::string text;
  int lines = 0;
  int ships = 0;  // besides the base station
};
HarbourTraffic make_harbour_traffic(const HarbourOptions& options);

// ---- stream --------------------------------------------------------------------

struct StreamOptions {
  long sentences = 0;
  int stations = 300;
  std::uint64_t seed = 1;
  bool bare_line_feed = false;  // "\n" line ends, as network feeds have
};

struct StreamCounts {
  long sentences = 0;
  long positions = 0;
  long base_stations = 0;
  long static_voyage = 0;
  long messages() const { return positions + base_stations + static_voyage; }
};

// Hands the text to `write` in pieces of some 64 kB; stops early, returning
// false, when a write does.
bool make_stream(const StreamOptions& options,
                 const std::function<bool(std::string_view)>& write, StreamCounts& counts);

}  // namespace bv::test
