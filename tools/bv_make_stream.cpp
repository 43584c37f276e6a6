// Writes a long stream of sentences for throughput and endurance runs: a
// realistic mix from a few hundred stations, more than the table holds, so
// that it keeps evicting.
//
//   bv_make_stream SENTENCES [--stations=N] [--seed=N] [--output=FILE] [--lf]
//
// About 80 % of the messages are position reports (types 1, 2 and 3), 5 %
// base station reports from a handful of shore stations, and 15 % static and
// voyage data in two sentences with a sequential identifier counting 0 to 9.
// Every message is one the station accepts and decodes, so the messages
// decoded should equal the messages written. --lf ends lines with a bare line
// feed, as network feeds do. The counts go to standard error as one line:
//   "sentences N messages M positions P base_stations B static_voyage S"
// The same arguments give the same bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ais_encoder.h"
#include "support/seeded_random.h"

namespace {

using bv::test::Bits;

using Random = bv::test::SeededRandom;

struct Arguments {
  long sentences = -1;
  int stations = 300;
  std::uint64_t seed = 1;
  const char* output = nullptr;
  bool bare_line_feed = false;
};

bool read_number(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    long value = 0;
    if (std::strncmp(a, "--stations=", 11) == 0 && read_number(a + 11, 1, 100000, value)) {
      args.stations = static_cast<int>(value);
    } else if (std::strncmp(a, "--seed=", 7) == 0 && read_number(a + 7, 0, 1L << 40, value)) {
      args.seed = static_cast<std::uint64_t>(value);
    } else if (std::strncmp(a, "--output=", 9) == 0 && a[9] != '\0') {
      args.output = a + 9;
    } else if (std::strcmp(a, "--lf") == 0) {
      args.bare_line_feed = true;
    } else if (args.sentences < 0 && read_number(a, 1, 1000000000, value)) {
      args.sentences = value;
    } else {
      return false;
    }
  }
  return args.sentences > 0;
}

// Station k of the pool: distinct nine-digit MMSIs.
int vessel_mmsi(int k) { return 200000000 + k * 1013; }

// Positions within a few degrees of a coast, never the 0/0 of an unset receiver.
int random_latitude(Random& random) {
  return bv::test::raw_position(random.between(30000, 60000) / 1000.0);
}
int random_longitude(Random& random) {
  return bv::test::raw_position(random.between(-20000, 20000) / 1000.0 + 0.0001);
}

Bits position_report(Random& random, int mmsi) {
  return bv::test::encode_position_report({.type = random.between(1, 3),
                                           .mmsi = mmsi,
                                           .nav_status = random.between(0, 15),
                                           .rate_of_turn = random.between(0, 255),
                                           .sog = random.between(0, 300),
                                           .accuracy = random.between(0, 1),
                                           .longitude = random_longitude(random),
                                           .latitude = random_latitude(random),
                                           .cog = random.between(0, 3599),
                                           .heading = random.between(0, 359),
                                           .time_stamp = random.between(0, 59)});
}

Bits base_station_report(Random& random) {
  return bv::test::encode_base_station_report({.mmsi = 2630000 + random.between(1, 8),
                                               .year = 2026,
                                               .month = random.between(1, 12),
                                               .day = random.between(1, 28),
                                               .hour = random.between(0, 23),
                                               .minute = random.between(0, 59),
                                               .second = random.between(0, 59),
                                               .longitude = random_longitude(random),
                                               .latitude = random_latitude(random),
                                               .fix_type = 1});
}

Bits static_voyage_data(Random& random, int mmsi, int k) {
  return bv::test::encode_static_voyage_data({.mmsi = mmsi,
                                              .imo = 9000000 + k,
                                              .call_sign = "C" + std::to_string(k % 1000000),
                                              .name = "VESSEL " + std::to_string(k),
                                              .ship_type = random.between(20, 99),
                                              .to_bow = random.between(5, 300),
                                              .to_stern = random.between(5, 100),
                                              .to_port = random.between(2, 30),
                                              .to_starboard = random.between(2, 30),
                                              .fix_type = 1,
                                              .eta_month = random.between(1, 12),
                                              .eta_day = random.between(1, 28),
                                              .eta_hour = random.between(0, 23),
                                              .eta_minute = random.between(0, 59),
                                              .draught = random.between(20, 200),
                                              .destination =
                                                  "PORT " + std::to_string(random.between(1, 60))});
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s SENTENCES [--stations=N] [--seed=N] [--output=FILE] [--lf]\n",
                 argv[0]);
    return 2;
  }
  std::FILE* out = args.output != nullptr ? std::fopen(args.output, "wb") : stdout;
  if (out == nullptr) {
    std::perror(args.output);
    return 1;
  }

  Random random(args.seed);
  long sentences = 0, positions = 0, base_stations = 0, static_voyage = 0;
  int sequence_id = 0;
  std::string chunk;
  while (sentences < args.sentences) {
    const int k = random.between(1, args.stations);
    const int mmsi = vessel_mmsi(k);
    const int kind = random.between(1, 100);
    bv::test::SplitOptions split;
    split.channel = random.between(0, 1) == 0 ? "A" : "B";
    Bits bits;
    // A two-sentence message that would overrun the count becomes a position report.
    if (kind > 85 && args.sentences - sentences >= 2) {
      bits = static_voyage_data(random, mmsi, k);
      split.sequence_id = std::to_string(sequence_id);
      sequence_id = (sequence_id + 1) % 10;
      ++static_voyage;
    } else if (kind > 80 && kind <= 85) {
      bits = base_station_report(random);
      ++base_stations;
    } else {
      bits = position_report(random, mmsi);
      ++positions;
    }
    for (std::string& sentence : bv::test::make_sentences(bits, split)) {
      if (args.bare_line_feed) sentence.erase(sentence.size() - 2, 1);
      chunk += sentence;
      ++sentences;
    }
    if (chunk.size() > 65536) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) break;
      chunk.clear();
    }
  }
  const bool written = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  if ((out != stdout ? std::fclose(out) : std::fflush(out)) != 0 || !written) {
    std::perror(args.output != nullptr ? args.output : "standard output");
    return 1;
  }
  std::fprintf(stderr,
               "sentences %ld messages %ld positions %ld base_stations %ld static_voyage %ld\n",
               sentences, positions + base_stations + static_voyage, positions, base_stations,
               static_voyage);
  return 0;
}
