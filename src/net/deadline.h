#pragma once
// A moment on the clock's monotonic scale that bounds every network wait, so a
// silent or stalled peer cannot hold the station longer than it allows.
#include <cstdint>

#include "common/clock.h"

namespace bv {

struct Deadline {
  Clock& clock;
  std::int64_t at_ms;
  // Milliseconds left, 0 once passed; at most INT_MAX.
  int remaining_ms() const;
};

}  // namespace bv
