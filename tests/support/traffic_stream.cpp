// A long stream (profile "stream") for throughput and endurance runs: a
// realistic mix from a few hundred stations, more than the table holds, so
// that it keeps evicting.
//
// About 80 % of the messages are position reports (types 1, 2 and 3), 5 %
// base station reports from a handful of shore stations, and 15 % static and
// voyage data in two sentences with a sequential identifier counting 0 to 9.
// Every message is one the station accepts and decodes, so the messages
// decoded should equal the messages written.
#include <string>
#include <vector>

#include "support/ais_encoder.h"
#include "support/seeded_random.h"
#include "support/traffic.h"

namespace bv::test {
namespace {

using Random = SeededRandom;

// Station k of the pool: distinct nine-digit MMSIs.
int vessel_mmsi(int k) { return 200000000 + k * 1013; }

// Positions within a few degrees of a coast, never the 0/0 of an unset receiver.
int random_latitude(Random& random) { return raw_position(random.between(30000, 60000) / 1000.0); }
int random_longitude(Random& random) {
  return raw_position(random.between(-20000, 20000) / 1000.0 + 0.0001);
}

Bits position_report(Random& random, int mmsi) {
  return encode_position_report({.type = random.between(1, 3),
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
  return encode_base_station_report({.mmsi = 2630000 + random.between(1, 8),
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
  return encode_static_voyage_data(
      {.mmsi = mmsi,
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
       .destination = "PORT " + std::to_string(random.between(1, 60))});
}

}  // namespace

bool make_stream(const StreamOptions& options, const std::function<bool(std::string_view)>& write,
                 StreamCounts& counts) {
  Random random(options.seed);
  counts = {};
  int sequence_id = 0;
  std::string chunk;
  while (counts.sentences < options.sentences) {
    const int k = random.between(1, options.stations);
    const int mmsi = vessel_mmsi(k);
    const int kind = random.between(1, 100);
    SplitOptions split;
    split.channel = random.between(0, 1) == 0 ? "A" : "B";
    Bits bits;
    // A two-sentence message that would overrun the count becomes a position report.
    if (kind > 85 && options.sentences - counts.sentences >= 2) {
      bits = static_voyage_data(random, mmsi, k);
      split.sequence_id = std::to_string(sequence_id);
      sequence_id = (sequence_id + 1) % 10;
      ++counts.static_voyage;
    } else if (kind > 80 && kind <= 85) {
      bits = base_station_report(random);
      ++counts.base_stations;
    } else {
      bits = position_report(random, mmsi);
      ++counts.positions;
    }
    for (std::string& sentence : make_sentences(bits, split)) {
      if (options.bare_line_feed) sentence.erase(sentence.size() - 2, 1);
      chunk += sentence;
      ++counts.sentences;
    }
    if (chunk.size() > 65536) {
      if (!write(chunk)) return false;
      chunk.clear();
    }
  }
  return chunk.empty() || write(chunk);
}

}  // namespace bv::test
