#pragma once
// The vessel table and the pending report that every decoder fills and commits.
#include <array>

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

  VesselRecord PendingReport{};
  VesselRows VesselTable{};

 private:
  Clock& clock_;
};

}  // namespace bv
