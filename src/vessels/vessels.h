#pragma once
// The vessel table and the pending report that every decoder fills and commits.
#include <array>
#include <cstdint>

#include "common/clock.h"
#include "vessels/vessel_record.h"

namespace bv {

inline constexpr int kTableRows = 100;
using VesselRows = std::array<VesselRecord, kTableRows>;

class Vessels {
 public:
  // Clears the table (every byte zero) and the pending report.
  explicit Vessels(Clock& clock);

  // Every integer field NO_DATA, last_heard 0, texts empty, ais_class a blank.
  void reset_pending_report();
  // Merges PendingReport into VesselTable: the station's row by mmsi, else the
  // first empty row, else the row heard longest ago. Requires mmsi > 0.
  void commit_pending_report();
  // Every byte of every row becomes zero.
  void clear_table();
  // The wall clock was stepped by seconds: every row's last_heard moves with
  // it, so each keeps its age.
  void shift_heard_times(std::int64_t seconds);

  VesselRecord PendingReport{};
  VesselRows VesselTable{};

 private:
  int find_row(std::int32_t mmsi) const;
  // Copies the fields the report carries into the station's row.
  void merge_into(VesselRecord& known, const VesselRecord& report);
  int row_heard_longest_ago() const;
  void write_new_row(int row, const VesselRecord& report);

  Clock& clock_;
  // Each row's MMSI beside the table: finding a station reads these 400
  // bytes instead of every row's 132. Rows change only through
  // commit_pending_report and clear_table, which keep both in step.
  std::array<std::int32_t, kTableRows> row_mmsi_{};
};

}  // namespace bv
