#include "common/clock.h"

#include <cerrno>
#include <time.h>

namespace bv {

std::time_t SystemClock::now() { return std::time(nullptr); }

std::int64_t SystemClock::monotonic_ms() {
  timespec ts{};
  // Counting a suspend too: a machine woken from one must not look as if
  // its wall clock had been stepped forward.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::sleep_ms(std::int64_t ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace bv
