#pragma once
// The clock the station runs on. Vessels are stamped with the wall clock; the
// upload interval and the loop's one-second tick use the monotonic clock, so a
// wall clock set back cannot hold uploads off.
#include <cstdint>
#include <ctime>

namespace bv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, Unix seconds.
  virtual std::time_t now() = 0;
  // Monotonic milliseconds since an arbitrary origin.
  virtual std::int64_t monotonic_ms() = 0;
  // Sleep for the given number of milliseconds (a fake clock just advances).
  virtual void sleep_ms(std::int64_t ms) = 0;
};

class SystemClock final : public Clock {
 public:
  std::time_t now() override;
  std::int64_t monotonic_ms() override;
  void sleep_ms(std::int64_t ms) override;
};

}  // namespace bv
