// Reading a recording with "--input=FILE": a million feed lines (a tag block
// before each sentence, a bare line feed after it) through the whole station
// as main builds it: file reads, line filter, assembler, decoders and table,
// console lines off. items_per_second = sentences per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/station.h"
#include "support/ais_encoder.h"

namespace {

using namespace bv::test;

constexpr long kSentences = 1000000;

// A few hundred stations' sentences, repeated: about 80 % position reports,
// the rest two-sentence static and voyage data.
std::vector<std::string> sentence_mix() {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    const int mmsi = 244000000 + i * 37;
    if (i % 10 < 8) {
      lines.push_back(make_sentences(encode_position_report(
          {.type = 1 + i % 3, .mmsi = mmsi, .sog = i % 300,
           .longitude = raw_position(-9.0 + i * 0.001), .latitude = raw_position(38.6 + i * 0.001),
           .cog = (i * 7) % 3600, .heading = (i * 3) % 360}))[0]);
    } else {
      for (const std::string& s : make_sentences(
               encode_static_voyage_data({.mmsi = mmsi, .call_sign = "CQ" + std::to_string(i % 100),
                                          .name = "VESSEL " + std::to_string(i), .ship_type = 70,
                                          .destination = "LISBOA"}),
               {.sequence_id = std::to_string(i % 10)})) {
        lines.push_back(s);
      }
    }
  }
  return lines;
}

// Writes the recording once and returns its path.
const std::string& recording() {
  static const std::string path = [] {
    char name[] = "/tmp/bv_file_input_bench_XXXXXX";
    const int fd = mkstemp(name);
    std::FILE* file = fdopen(fd, "w");
    const std::vector<std::string> mix = sentence_mix();
    for (long n = 0; n < kSentences; ++n) {
      const std::string& s = mix[static_cast<std::size_t>(n) % mix.size()];
      std::fprintf(file, "\\s:rcv1,c:%ld*00\\%.*s\n", 1700000000 + n / 100,
                   static_cast<int>(s.size() - 2), s.c_str());
    }
    std::fclose(file);
    return std::string(name);
  }();
  return path;
}

void BM_FileInputMillionSentences(benchmark::State& state) {
  const std::string option = "--input=" + recording();
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    bv::SystemClock clock;
    auto station = std::make_unique<bv::Station>(clock, null, null);
    std::string name = "bvuploader";
    std::string input = option;
    char* argv[] = {name.data(), input.data(), nullptr};
    if (station->start_up(2, argv).has_value()) {
      state.SkipWithError("start-up failed");
      break;
    }
    if (station->run_main_loop() != 0) state.SkipWithError("the file did not read to its end");
    const auto& stats = station->reception_stats();
    if (stats.sentences_accepted != static_cast<std::uint64_t>(kSentences)) {
      state.SkipWithError("not every sentence was accepted");
    }
  }
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * kSentences);
}
BENCHMARK(BM_FileInputMillionSentences)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
