#pragma once
// Inputs that cannot wait in read itself (pipes, sockets) wait here instead.

namespace bv {

// Waits up to the loop's tick for fd to become readable: 1 when it is, 0 after
// a quiet tick, -1 with errno on failure (EINTR counts as a quiet tick).
int wait_readable(int fd);

}  // namespace bv
