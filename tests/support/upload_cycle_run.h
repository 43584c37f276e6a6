#pragma once
// One upload cycle run the way the main loop runs it: started at the loop's
// first step, then its socket and the name look-up served by the loop's poll
// until it ends.
#include <poll.h>

#include <chrono>

#include "net/name_lookup.h"
#include "runtime/main_loop.h"
#include "upload/upload_schedule.h"

namespace bv::test {

// An input with nothing to wait on: one read that brings a line end (so the
// loop does not wait out a tick), then the end of the input.
class OneLineThenEnd final : public ByteSource {
 public:
  ReadResult read_bytes(char* buffer, int capacity) override {
    if (read_ || capacity < 1) return {ReadStatus::end_of_input, 0, 0};
    read_ = true;
    buffer[0] = '\n';
    return {ReadStatus::bytes, 1, 0};
  }

 private:
  bool read_ = false;
};

class DiscardingSink final : public ByteSink {
 public:
  void feed_byte(char) override {}
};

// Returns once the cycle has ended.
inline void run_upload_cycle(UploadCycle& upload, NameLookup& lookup, Clock& clock) {
  OneLineThenEnd source;
  DiscardingSink sink;
  MainLoop loop(source, sink, clock);
  UploadSchedule schedule(upload, clock, clock.monotonic_ms(), 0);  // the cycle is due at once
  loop.add_timer(schedule, schedule.next_due_ms());
  loop.watch_sockets(lookup);
  loop.watch_sockets(upload);
  loop.run_main_loop();
}

// One turn for a cycle in flight, served alone: its socket and the name
// look-up polled for at most wait_ms of real time, then handed what came,
// the look-up's answers first.
inline void serve_upload_turn(UploadCycle& upload, NameLookup& lookup, Clock& clock, int wait_ms) {
  pollfd fds[1 + kLookupPollFds];
  const int own = upload.add_poll_fds(fds, 1);
  const int asked = lookup.add_poll_fds(fds + own, kLookupPollFds);
  ::poll(fds, static_cast<nfds_t>(own + asked), upload.wait_limit_ms(wait_ms));
  const std::int64_t now_ms = clock.monotonic_ms();
  lookup.after_poll(fds + own, asked, now_ms);
  upload.after_poll(fds, own, now_ms);
}

// Serves a cycle started already, on a clock that moves only when the test
// moves it, until it ends (false) or settled() says it waits for nothing but
// time (true: still in flight). Gives up after patience_ms of real time.
template <typename Settled>
bool serve_until_settled(UploadCycle& upload, NameLookup& lookup, Clock& clock, Settled settled,
                         int patience_ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (upload.watching()) {
    serve_upload_turn(upload, lookup, clock, 10);
    if (upload.watching() && settled()) return true;
    if (std::chrono::steady_clock::now() > until) return true;
  }
  return false;
}

}  // namespace bv::test
