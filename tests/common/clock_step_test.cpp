#include "common/clock_step.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace bv::test {
namespace {

// One second of both clocks, then the wall clock moved by `wall_step`
// seconds more: what the next comparison finds.
TEST(ClockStepWatch, StepsBeyondTheToleranceAreFound) {
  const struct {
    const char* what;
    std::int64_t advance_ms;  // both clocks, before the wall clock is set
    int wall_step;            // seconds the wall clock is set by
    std::int64_t found;
  } cases[] = {
      {"steady", 1000, 0, 0},
      {"a second's rounding either way", 1000, 1, 0},
      {"", 1000, -1, 0},
      {"two seconds: within the tolerance", 1000, 2, 0},
      {"", 1000, -2, 0},
      {"three seconds forward", 1000, 3, 3},
      {"an hour back", 1000, -3600, -3600},
      {"a day forward", 1000, 86400, 86400},
      {"a long wake-up changes nothing", 7400, 0, 0},
      {"an hour back after a long wake-up", 7400, -3600, -3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ClockStepWatch watch(clock);
    clock.advance_ms(c.advance_ms);
    clock.set_wall(clock.now() + c.wall_step);
    EXPECT_EQ(c.found, watch.check(clock.monotonic_ms()));
    EXPECT_EQ(clock.now(), watch.last_wall());
  }
}

// Each comparison starts from the last: a step is found once, wake-ups
// closer together than the wall clock's second find nothing, and a clock
// that gains a little each second never adds up to a step.
TEST(ClockStepWatch, EachStepIsFoundOnceAndDriftNever) {
  FakeClock clock;
  ClockStepWatch watch(clock);
  clock.advance_ms(400);
  clock.set_wall(clock.now() - 3600);
  EXPECT_EQ(-3600, watch.check(clock.monotonic_ms()));
  for (int i = 0; i < 100; ++i) {
    clock.advance_ms(30);
    EXPECT_EQ(0, watch.check(clock.monotonic_ms())) << i;
  }
  // A wall clock one second fast every ten: never more than the tolerance
  // between two comparisons.
  for (int i = 1; i <= 600; ++i) {
    clock.advance_seconds(1);
    if (i % 10 == 0) clock.set_wall(clock.now() + 1);
    ASSERT_EQ(0, watch.check(clock.monotonic_ms())) << i;
  }
}

}  // namespace
}  // namespace bv::test
