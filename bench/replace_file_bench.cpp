// Cost of replacing a file the program keeps, with and without the flushes
// that make the state file outlast a power cut, at a fresh history's size,
// a few days' and a full 90 days' (about 512 KiB). The files go to
// BV_BENCH_DIR (default /var/tmp): the disk under test, not a tmpfs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/replace_file.h"

namespace {

std::string bench_path() {
  const char* directory = std::getenv("BV_BENCH_DIR");
  return std::string(directory != nullptr ? directory : "/var/tmp") + "/bv-replace-bench." +
         std::to_string(getpid());
}

template <bool kDurably>
void BM_Replace(benchmark::State& state) {
  const std::string path = bench_path();
  std::string bytes(static_cast<std::size_t>(state.range(0)), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
  for (auto _ : state) {
    bytes[0] = static_cast<char>(bytes[0] + 1);  // new contents each time
    const int error = kDurably ? bv::replace_file_durably(path.c_str(), bytes.data(), bytes.size())
                               : bv::replace_file(path.c_str(), bytes.data(), bytes.size());
    if (error != 0) {
      state.SkipWithError("replace failed");
      break;
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Replace<false>)->Name("BM_ReplaceFile")->Arg(512)->Arg(64 << 10)->Arg(512 << 10)
    ->UseRealTime();
BENCHMARK(BM_Replace<true>)->Name("BM_ReplaceFileDurably")->Arg(512)->Arg(64 << 10)->Arg(512 << 10)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
