#pragma once
// The vessel table and the pending report that every decoder fills and commits.
#include <array>
#include <cstdint>

#include "common/clock.h"
#include "vessels/mmsi_row_index.h"
#include "vessels/oldest_row.h"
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
  // Row row's last_heard becomes time. The rows' last_heard change only
  // through Vessels: it keeps the row heard longest ago known without a scan.
  void set_heard_time(int row, std::int32_t time);

  VesselRecord PendingReport{};
  VesselRows VesselTable{};

  // Row by row, which integer fields a report carried (see FieldsReported).
  const std::array<FieldsReported, kTableRows>& fields_reported() const { return fields_reported_; }

 private:
  // Copies the fields the report carries into the station's row.
  void merge_into(VesselRecord& known, const VesselRecord& report);
  int row_heard_longest_ago() const;
  // Whether every row's last_heard went through set_heard_time or a commit.
  bool heard_order_in_step() const;
  void write_new_row(int row, const VesselRecord& report);

  Clock& clock_;
  // The rows' MMSIs, so finding a station reads a slot or two instead of
  // every row. Rows change station only through commit_pending_report and
  // clear_table, which keep the index in step. Occupied rows run unbroken
  // from row 0: rows_used_ is also the first empty row.
  MmsiRowIndex row_of_mmsi_;
  // Each row's MMSI as committed: what to take out of the index on eviction.
  std::array<std::int32_t, kTableRows> row_mmsi_{};
  int rows_used_ = 0;
  std::array<FieldsReported, kTableRows> fields_reported_{};
  // Every row's last_heard, in step with VesselTable.
  OldestRow<kTableRows> heard_order_;
};

}  // namespace bv
