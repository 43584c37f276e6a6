#pragma once
// A clock that moves only when the test says so.
#include "common/clock.h"

namespace bv::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::time_t wall = 1700000000) : wall_(wall) {}
  std::time_t now() override { return wall_; }
  std::int64_t monotonic_ms() override { return mono_ms_; }
  void sleep_ms(std::int64_t ms) override {
    sleeps_ms += ms;
    advance_ms(ms);
  }

  // Moves both clocks forward.
  void advance_seconds(std::int64_t s) { advance_ms(s * 1000); }
  void advance_ms(std::int64_t ms) {
    mono_ms_ += ms;
    wall_ms_rest_ += ms;
    wall_ += static_cast<std::time_t>(wall_ms_rest_ / 1000);
    wall_ms_rest_ %= 1000;
  }
  // Steps the wall clock only, as an operator or NTP would.
  void set_wall(std::time_t wall) { wall_ = wall; }

  std::int64_t sleeps_ms = 0;

 private:
  std::time_t wall_;
  std::int64_t wall_ms_rest_ = 0;
  std::int64_t mono_ms_ = 1000000;
};

}  // namespace bv::test
