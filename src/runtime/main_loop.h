#pragma once
// The program's only loop: read what has arrived, feed it on byte by byte, and
// once a minute run an upload cycle.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/clock_step.h"
#include "ais/byte_sink.h"
#include "common/socket_watch.h"
#include "common/timed_task.h"
#include "upload/upload_cycle.h"
#include "input/byte_source.h"
#include "report/input_activity.h"
#include "vessels/vessel_record.h"

namespace bv {

inline constexpr int kReadCapacity = 255;
inline constexpr std::int64_t kUploadIntervalMs = 60 * 1000;
inline constexpr std::int64_t kReadTickMs = kSourceWaitMs;

// The most descriptors one poll waits on: the input, the forwarding sockets,
// the resolver's and the upload's.
inline constexpr int kLoopPollFds = 64;
// The most socket watchers besides the upload.
inline constexpr int kLoopWatches = 16;

// The most timers the loop keeps: the upload's and the station's upkeep.
inline constexpr int kLoopTimers = 32;

// When a timer falls due.
enum class Beat {
  // interval_ms after the task last ran (or was added); with 0, at every step.
  since_last_run,
  // On a fixed beat counted from when it was added; after a stall longer than
  // a beat (a long upload cycle) it starts afresh instead of running the
  // missed beats back to back.
  steady,
  // Whenever an upload cycle has ended; the interval is not used.
  after_upload,
  // As since_last_run, and whenever an upload cycle has ended.
  since_last_run_or_upload,
};

class MainLoop {
 public:
  // The upload is the first timer: its interval starts now, so the first
  // cycle falls due a minute after the loop is built (at start-up), not after
  // the input is opened. A cycle that has ended is counted from its end.
  MainLoop(UploadCycle& upload, Clock& clock, std::int64_t upload_interval_ms = kUploadIntervalMs);
  MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock,
           std::int64_t upload_interval_ms = kUploadIntervalMs);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Reads from source and feeds sink from now on (start-up picks the input).
  void use_input(ByteSource& source, ByteSink& sink);
  // "-t": the row start-up placed the test vessel in is stamped with the wall
  // clock before every cycle, so every upload has something to send; stamp
  // sets that row's last_heard to the time it is given.
  void keep_fresh_before_each_upload(std::function<void(std::int32_t)> stamp) {
    stamp_test_row_ = std::move(stamp);
  }
  // Flushes out once the bytes of a read have been fed and before an upload
  // waits on the network, so console lines leave in one write per read yet
  // none waits longer than the read that produced it. A quiet tick prints
  // nothing and flushes nothing. Null (the default) flushes nothing.
  void flush_after_each_step(std::FILE* out) { flushed_output_ = out; }
  // Tells activity about every read.
  void tell_reads_to(InputActivity& activity) { activity_ = &activity; }
  // From now on each wake-up compares the wall clock with the monotonic one
  // before the bytes it read are fed, and tells listener of a step, so the
  // times stamped before it can be moved with it before any is stamped after.
  void tell_clock_steps_to(ClockStepListener& listener);
  // From now on each wake-up waits in one poll on the input and on
  // sockets' descriptors together, whenever sockets has something to watch
  // (as the upload is, while a cycle is in flight). Served in the order given.
  void watch_sockets(SocketWatch& sockets);
  // Runs task on the loop's timer from now on, counted from now, after the
  // timers added before it. Beyond kLoopTimers a timer is not kept.
  void every(std::int64_t interval_ms, TimedTask& task, Beat beat = Beat::since_last_run);

  // One read of up to 255 bytes (or the source's largest_read), each byte fed
  // in order; then every timer that is due, in the order added, the upload's
  // first. The clock is read once per wake-up.
  // After a read that took everything there was (a short read of the serial
  // port), the next step first lets bytes gather for the source's gather_ms,
  // less if a timer falls due or a socket allows less, and serves the
  // sockets that need it meanwhile; then reads. So a busy line wakes the loop
  // about 1000 / gather_ms times a second, whatever its pieces, and no byte
  // is fed more than that much later than it came. A full read is followed
  // by the next at once.
  // A read that brings nothing back sooner than the one-second tick (a hung-up
  // line returns at once) waits out the rest, so the loop never spins. At the
  // end of a file nothing more happens: no upload, no wait; a step after it
  // serves only the sockets, while a cycle is still in flight. With sockets to
  // watch, one poll over the input and them takes the place of the read's own
  // wait (the serial port too is polled, then read), so they are served while
  // the line is quiet.
  ReadStatus step();

  // An upload cycle has started and not yet ended.
  bool upload_in_flight() const { return upload_in_flight_; }

  // Steps until the input ends, which only a file or standard input does,
  // and on while a cycle is in flight, to its end.
  void run_main_loop();

 private:
  ByteSource* source_ = nullptr;
  ByteSink* sink_ = nullptr;
  UploadCycle& upload_;
  Clock& clock_;
  std::function<void(std::int32_t)> stamp_test_row_;
  InputActivity* activity_ = nullptr;
  ClockStepListener* step_listener_ = nullptr;
  std::optional<ClockStepWatch> step_watch_;
  struct Timer {
    std::int64_t interval_ms;
    TimedTask* task;
    Beat beat;
    // When it last ran (the upload's: when its last cycle ended); monotonic,
    // so a wall clock set back cannot hold the timers off.
    std::int64_t last_ms;
  };
  Timer timers_[kLoopTimers];
  int timer_count_ = 0;
  MemberTask<MainLoop> upload_task_{*this, &MainLoop::start_upload};
  bool upload_in_flight_ = false;
  bool input_ended_ = false;
  // The last read took everything there was: let bytes gather before the next.
  bool gather_pending_ = false;
  // When the last step ended, which is when the next read starts.
  std::int64_t step_ended_ms_;
  std::FILE* flushed_output_ = nullptr;
  // The upload timer's task: stamps the test row, lets the lines of the read
  // leave, and starts a cycle.
  void start_upload(std::int64_t now_ms);
  bool timer_due(const Timer& timer, std::int64_t now_ms, bool upload_ended) const;
  // Runs the timers that are due; returns whether any ran.
  bool run_due_timers(std::int64_t& now_ms, bool printed);
  // After the end of the input: the sockets alone, until the cycle in flight ends.
  void serve_sockets_alone();
  // Lets bytes gather after a read that took all there was (see step).
  void gather_arrivals();
  // longest, or less if a timer falls due sooner.
  int until_next_timer(std::int64_t now_ms, int longest) const;
  // Tells the watchers the bytes of a read are about to be fed, or have been.
  void tell_feed(bool begins);
  // One poll over the input and the sockets, at most one tick long, then a
  // read if the input is ready (or first, if it has no descriptor to wait on).
  ReadResult poll_and_read(int capacity);
  bool any_sockets_watched() const;
  // Adds the watchers' poll entries after the first count (their starts in
  // first), lowering wait_ms to what they allow; returns the new count.
  int add_watched_fds(struct pollfd* fds, int count, int* first, int& wait_ms);
  // Hands each watcher its entries back after the poll.
  void serve_watched(const struct pollfd* fds, const int* first, int count);

  SocketWatch* watches_[kLoopWatches] = {};
  int watch_count_ = 0;
  char buffer_[kLargestRead];
};

}  // namespace bv
