#pragma once
// A step of the wall clock (an operator or NTP setting it), found by comparing
// how far it has moved with how far the monotonic clock has.
#include <cstdint>
#include <ctime>

#include "common/clock.h"

namespace bv {

// The wall clock is read in whole seconds, so between two readings it can
// seem to have moved up to a second more or less than the monotonic clock;
// NTP's slewing adds at most half a millisecond a second. A difference beyond
// 2 s is a step.
inline constexpr std::int64_t kClockStepToleranceMs = 2000;

// Told of each step once, as it is found.
class ClockStepListener {
 public:
  virtual ~ClockStepListener() = default;
  // seconds: how far the wall clock moved beyond (positive) or short of
  // (negative) the monotonic clock's advance; now: the wall clock after it.
  virtual void after_clock_step(std::int64_t seconds, std::time_t now) = 0;
};

class ClockStepWatch {
 public:
  // Takes the first readings of both clocks.
  explicit ClockStepWatch(Clock& clock);
  // At monotonic now_ms: reads the wall clock and returns the step since the
  // last comparison, to the nearest second (0 for none). Each comparison
  // starts from the last, so a slow drift never adds up to a step.
  std::int64_t check(std::int64_t now_ms);
  // The wall clock read by the last comparison.
  std::time_t last_wall() const { return wall_; }

 private:
  Clock& clock_;
  std::time_t wall_;
  std::int64_t monotonic_ms_;
};

}  // namespace bv
