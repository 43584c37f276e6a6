#include "common/clock_step.h"

namespace bv {

ClockStepWatch::ClockStepWatch(Clock& clock)
    : clock_(clock), wall_(clock.now()), monotonic_ms_(clock.monotonic_ms()) {}

std::int64_t ClockStepWatch::check(std::int64_t now_ms) {
  const std::time_t wall = clock_.now();
  const std::int64_t off_ms =
      (static_cast<std::int64_t>(wall) - static_cast<std::int64_t>(wall_)) * 1000 -
      (now_ms - monotonic_ms_);
  wall_ = wall;
  monotonic_ms_ = now_ms;
  if (off_ms >= -kClockStepToleranceMs && off_ms <= kClockStepToleranceMs) return 0;
  // To the nearest second.
  return off_ms > 0 ? (off_ms + 500) / 1000 : -((-off_ms + 500) / 1000);
}

}  // namespace bv
