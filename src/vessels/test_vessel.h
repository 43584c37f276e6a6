#pragma once
// "-t": a vessel of the program's own in the table, so that every upload has
// something to send.
#include <cstdint>
#include <ctime>

#include "common/timed_task.h"
#include "vessels/vessels.h"

namespace bv {

inline constexpr std::int32_t kTestVesselMmsi = 987654300;

// Resets the pending report, fills in the test vessel stamped with the wall
// clock, and commits it.
void place_test_vessel(Vessels& vessels, Clock& clock);

// The row the test vessel was placed in (row 0, the table being empty at
// start-up), stamped with the wall clock each time it runs: before every
// upload cycle.
class TestVesselFreshness final : public TimedTask {
 public:
  TestVesselFreshness(Vessels& vessels, int row, Clock& clock)
      : vessels_(vessels), row_(row), clock_(clock) {}
  void run_task(std::int64_t /*now_ms*/) override {
    vessels_.set_heard_time(row_, static_cast<std::int32_t>(clock_.now()));
  }

 private:
  Vessels& vessels_;
  int row_;
  Clock& clock_;
};

}  // namespace bv
