#include "net/deadline.h"

#include <climits>

namespace bv {

int Deadline::remaining_ms() const {
  const std::int64_t left = at_ms - clock.monotonic_ms();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace bv
