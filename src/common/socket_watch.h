#pragma once
// Sockets the main loop waits on together with its input, so that they are
// served while the line is quiet: the name look-up, forwarding, the page and
// the upload.
#include <cstdint>

struct pollfd;

namespace bv {

class SocketWatch {
 public:
  virtual ~SocketWatch() = default;
  // Whether there is anything to watch; without it the loop reads as usual.
  virtual bool watching() const = 0;
  // Fills up to capacity poll entries; returns how many.
  virtual int add_poll_fds(struct pollfd* fds, int capacity) = 0;
  // The same entries back with their events, and the time; runs timers too.
  virtual void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) = 0;
  // How long the loop may wait before after_poll is due again, at most longest.
  virtual int wait_limit_ms(int longest) const { return longest; }
  // The bytes of one read are about to be fed, and have been: what the
  // sentences among them bring may be held until the second call and leave
  // together, in one system call rather than one each.
  virtual void before_feed() {}
  virtual void after_feed() {}
  // Work under way that the end of the input waits for (an upload cycle):
  // the loop serves the sockets on until none has any.
  virtual bool in_flight() const { return false; }
};

}  // namespace bv
