// A decoded message written as its JSON line (what each message costs a
// station with a JSON destination): a position report and a two-sentence
// static and voyage report, each with its sentences. items_per_second =
// messages per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ais/bit_buffer.h"
#include "ais/message_dispatch.h"
#include "forward/message_json.h"
#include "support/ais_encoder.h"

namespace {

using namespace bv::test;

bv::DecodedMessage decoded(const Bits& message) {
  bv::BitBuffer bits;
  for (std::size_t i = 0; i < message.size(); ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(message.size());
  bv::DecodedMessage out;
  bv::decode_message(bits, out);
  return out;
}

bv::RawSentences raw_of(const Bits& message) {
  bv::RawSentences raw;
  for (const std::string& s : make_sentences(message, {.sequence_id = "1"})) {
    const int length = static_cast<int>(s.size()) - 2;
    s.copy(raw.bytes + raw.used, static_cast<std::size_t>(length));
    raw.starts[raw.count] = raw.used;
    raw.lengths[raw.count++] = length;
    raw.used += length;
  }
  return raw;
}

void format_message(benchmark::State& state, const Bits& message) {
  const bv::DecodedMessage m = decoded(message);
  const bv::RawSentences raw = raw_of(message);
  char line[bv::kForwardLongestLine];
  bv::UtcText utc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bv::format_message_json(m, 1700000000, utc.of(1700000000), raw, line, sizeof line));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PositionReportAsJson(benchmark::State& state) {
  format_message(state, encode_position_report({.mmsi = 244000001, .sog = 123,
                                                .longitude = raw_position(-9.1),
                                                .latitude = raw_position(38.7), .cog = 1234,
                                                .heading = 120, .time_stamp = 30}));
}
BENCHMARK(BM_PositionReportAsJson);

void BM_StaticVoyageDataAsJson(benchmark::State& state) {
  format_message(state, encode_static_voyage_data(kWorkedStaticVoyage));
}
BENCHMARK(BM_StaticVoyageDataAsJson);

}  // namespace
