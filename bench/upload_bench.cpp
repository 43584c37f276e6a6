// Cost of the table merge and of the minute's form: a commit that evicts from a
// full table (the slowest commit: two scans), a commit that updates a known
// station, and a whole form of 100 fresh vessels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "support/fake_clock.h"
#include "upload/upload_form.h"
#include "vessels/vessels.h"

namespace {

// The reset must come first, so that no field of the previous report is left in this one.
// Committing is left to the caller.
void fill_position(bv::Vessels& v, int mmsi, int time) {
  v.reset_pending_report();
  v.PendingReport.mmsi = mmsi;
  v.PendingReport.latitude = 3719500;
  v.PendingReport.longitude = -860000;
  v.PendingReport.sog = 123;
  v.PendingReport.last_heard = time;
  v.PendingReport.ais_class = 'A';
}

void BM_CommitEvictingFromFullTable(benchmark::State& state) {
  bv::test::FakeClock clock;
  bv::Vessels vessels(clock);
  int mmsi = 1;
  // An mmsi of 0 marks an empty row, so numbering starts at 1. It leaves the loop at kTableRows +
  // 1, the first number the table does not hold.
  for (; mmsi <= bv::kTableRows; ++mmsi) {
    fill_position(vessels, mmsi, 0);
    vessels.commit_pending_report();
  }
  for (auto _ : state) {
    // Time moves on so that each newcomer is heard later than the one before it.
    clock.advance_seconds(1);
    fill_position(vessels, mmsi++, static_cast<int>(clock.now()));  // always a new station
    vessels.commit_pending_report();
  }
  benchmark::DoNotOptimize(vessels.VesselTable);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitEvictingFromFullTable);

void BM_CommitKnownStationInLastRow(benchmark::State& state) {
  bv::test::FakeClock clock;
  bv::Vessels vessels(clock);
  for (int mmsi = 1; mmsi <= bv::kTableRows; ++mmsi) {
    fill_position(vessels, mmsi, 0);
    vessels.commit_pending_report();
  }
  // Rows fill in order from row 0, so this mmsi sits in the last one. Filling the report before
  // the loop keeps that work out of the timing.
  fill_position(vessels, bv::kTableRows, static_cast<int>(clock.now()));
  for (auto _ : state) {
    vessels.commit_pending_report();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitKnownStationInLastRow);

void BM_BuildFormOfFullTable(benchmark::State& state) {
  bv::test::FakeClock clock;
  bv::Vessels vessels(clock);
  for (int mmsi = 1; mmsi <= bv::kTableRows; ++mmsi) {
    fill_position(vessels, 200000000 + mmsi, 0);
    vessels.commit_pending_report();
  }
  auto form = std::make_unique<bv::UploadForm>();
  const int cutoff = static_cast<int>(clock.now()) - 60;
  for (auto _ : state) {
    // Both calls need the same cutoff, because this count becomes the "Lines=" figure in the
    // form's header.
    const int count = bv::count_fresh_vessels(vessels.VesselTable, cutoff);
    // The extra code is written as a number, so '0' appears in the header as 48.
    bv::build_upload_form(vessels.VesselTable, count, cutoff, clock.now(), 134507, '0', *form);
    benchmark::DoNotOptimize(form->length);
  }
  state.SetBytesProcessed(state.iterations() * form->length);
}
BENCHMARK(BM_BuildFormOfFullTable);

}  // namespace
