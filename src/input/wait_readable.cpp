/*
 * Polls one descriptor for input, for at most kSourceWaitMs, treating an interrupting signal as
 * silence.
 */
#include "input/wait_readable.h"

#include <poll.h>

#include <cerrno>

#include "input/byte_source.h"

namespace bv {

int wait_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, kSourceWaitMs);
  if (polled < 0 && errno == EINTR) return 0;
  return polled;
}

}  // namespace bv
