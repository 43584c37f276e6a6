#pragma once
// One upload cycle run the way the main loop runs it: started at the loop's
// first step, then its socket and the name look-up served by the loop's poll
// until it ends.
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

}  // namespace bv::test
