// Reception throughput: a realistic mix of sentences fed byte by byte through
// the assembler, dispatch, decoders and vessel table, console lines off.
// About 80 % position reports (types 1-3), 5 % base station reports and 15 %
// two-sentence static and voyage data, from a few hundred stations. Reports
// items_per_second = sentences per second, and fails if anything allocates
// while the bytes are fed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "ais/reception.h"
#include "support/ais_encoder.h"
#include "support/fake_clock.h"
#include "vessels/vessels.h"

// ---------------------------------------------------------------------------
// Every allocation in the process is counted.

namespace {
// Nothing resets this count, so a reader must load it before and after the stretch of interest and
// take the difference. It is atomic because operator new can be called from several threads at
// once.
std::atomic<long> g_allocations{0};
}  // namespace

// These replace the library's operators as a pair; GCC cannot see that
// malloc and free belong together here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough, as no other data is published through this number.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken here for a lack of memory, while operator new
  // must give a non-null pointer even for size 0. Hence the one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwarding counts an array allocation once; adding to the count here as well would make it two.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may call the sized forms instead of the plain ones, so they are replaced too.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace bv::test;

struct Corpus {
  // Sentences back to back with nothing added between them, so each must bring its own line
  // ending.
  std::string bytes;
  long sentences = 0;
};

// The same corpus on every run: a fixed seed.
Corpus make_corpus(int messages, int stations) {
  // The random values below are drawn from this one generator in the order written, so adding,
  // removing or moving a draw changes the data after it, and timings can no longer be compared
  // with earlier ones.
  std::mt19937 random(20240601);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  Corpus corpus;
  int sequence = 0;
  for (int i = 0; i < messages; ++i) {
    // Steps of 1013 give each station its own mmsi: with 300 stations they run from 200001013 to
    // 200303900.
    const int mmsi = 200000000 + uniform(1, stations) * 1013;
    // The shares are of messages, not sentences: 5000 messages give about 4000, 250 and 750 of the
    // three kinds, and as the last kind takes two sentences, some 5750 sentences.
    const int kind = uniform(1, 100);
    Bits bits;
    if (kind <= 80) {
      bits = encode_position_report({.type = uniform(1, 3),
                                     .mmsi = mmsi,
                                     .nav_status = uniform(0, 15),
                                     .rate_of_turn = uniform(0, 255),
                                     .sog = uniform(0, 300),
                                     .longitude = raw_position(uniform(-180000, 180000) / 1000.0),
                                     .latitude = raw_position(uniform(-90000, 90000) / 1000.0),
                                     .cog = uniform(0, 3599),
                                     .heading = uniform(0, 359),
                                     .time_stamp = uniform(0, 59)});
    } else if (kind <= 85) {
      // These mmsi, 2000001 to 2000020, lie outside the ships' range. Days stop at 28 so that the
      // date exists in whichever month is drawn.
      bits = encode_base_station_report({.mmsi = 2000000 + uniform(1, 20),
                                         .year = 2024,
                                         .month = uniform(1, 12),
                                         .day = uniform(1, 28),
                                         .hour = uniform(0, 23),
                                         .minute = uniform(0, 59),
                                         .second = uniform(0, 59),
                                         .longitude = raw_position(uniform(-180, 180)),
                                         .latitude = raw_position(uniform(-80, 80)),
                                         .fix_type = 1});
    } else {
      // The name follows from the mmsi, so a station keeps it, while call sign, size and
      // destination are drawn anew for each report.
      bits = encode_static_voyage_data({.mmsi = mmsi,
                                        .imo = 9000000 + uniform(0, 999999),
                                        .call_sign = "CALL" + std::to_string(uniform(100, 999)),
                                        .name = "VESSEL " + std::to_string(mmsi),
                                        .ship_type = uniform(20, 99),
                                        .to_bow = uniform(5, 300),
                                        .to_stern = uniform(5, 100),
                                        .to_port = uniform(2, 30),
                                        .to_starboard = uniform(2, 30),
                                        .eta_month = uniform(1, 12),
                                        .eta_day = uniform(1, 28),
                                        .eta_hour = uniform(0, 23),
                                        .eta_minute = uniform(0, 59),
                                        .draught = uniform(20, 200),
                                        .destination = "PORT " + std::to_string(uniform(1, 50))});
    }
    SplitOptions options;
    // The id moves on with every message, one-sentence ones included, so two messages in a row
    // never carry the same one.
    options.sequence_id = std::to_string(sequence++ % 10);
    options.channel = uniform(0, 1) == 0 ? "A" : "B";
    for (const std::string& sentence : make_sentences(bits, options)) {
      corpus.bytes += sentence;
      ++corpus.sentences;
    }
  }
  return corpus;
}

void run_reception(benchmark::State& state, int decode_log) {
  // Built on the first call and kept: the library may call this function several times while it
  // settles the iteration count, and both benchmarks read the same bytes.
  static const Corpus corpus = make_corpus(5000, 300);
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  FakeClock clock;
  const bv::Console console{null_out, null_out, {.verbose = decode_log, .decode_log = decode_log}};
  bv::Vessels vessels(clock);
  bv::Reception reception(vessels, clock, console);
  bv::SentenceAssembler& assembler = reception.assembler;
  const bv::ReceptionStats& stats = reception.stats;

  const char* const data = corpus.bytes.data();
  const std::size_t size = corpus.bytes.size();
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < size; ++i) assembler.feed_byte(data[i]);
    // The clock stands still within a pass, and the next pass is heard a minute later.
    clock.advance_seconds(60);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  std::fclose(null_out);

  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * corpus.sentences);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // The total over all passes, not a figure per pass.
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["rejected_lines"] = static_cast<double>(stats.dropped_lines());
  if (allocations != 0) state.SkipWithError("the byte path allocated");
  // The reception is new in each call, so the match must be exact: 3 passes over 5750 sentences
  // need 17250.
  if (stats.sentences_accepted != static_cast<std::uint64_t>(corpus.sentences) * state.iterations()) {
    state.SkipWithError("not every sentence was accepted");
  }
}

void BM_Reception(benchmark::State& state) { run_reception(state, 0); }
void BM_ReceptionWithDecodeLog(benchmark::State& state) { run_reception(state, 1); }

BENCHMARK(BM_Reception)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceptionWithDecodeLog)->Unit(benchmark::kMillisecond);

}  // namespace
