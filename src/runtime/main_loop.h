#pragma once
// The program's only loop: read what has arrived, feed it on byte by byte,
// serve the sockets and run the timers that are due.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/clock.h"
#include "common/clock_step.h"
#include "ais/byte_sink.h"
#include "common/socket_watch.h"
#include "common/timed_task.h"
#include "input/byte_source.h"
#include "report/input_activity.h"

namespace bv {

inline constexpr int kReadCapacity = 255;
inline constexpr std::int64_t kReadTickMs = kSourceWaitMs;

// The most descriptors one poll waits on: the input, the forwarding sockets,
// the resolver's and the upload's.
inline constexpr int kLoopPollFds = 64;
// The most socket watchers.
inline constexpr int kLoopWatches = 16;

// The most timers the loop keeps: the upload's and the station's upkeep.
inline constexpr int kLoopTimers = 32;

class MainLoop {
 public:
  explicit MainLoop(Clock& clock);
  MainLoop(ByteSource& source, ByteSink& sink, Clock& clock);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Reads from source and feeds sink from now on (start-up picks the input).
  void use_input(ByteSource& source, ByteSink& sink);
  // Flushes out once the bytes of a read have been fed, so console lines
  // leave in one write per read yet none waits longer than the read that
  // produced it (an upload flushes them before it waits on the network,
  // UploadSchedule::flush_before_each_cycle). A quiet tick prints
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
  // Runs task from first_ms on (or at every step, kAtEveryStep), then when
  // it says, after the timers added before it. Beyond kLoopTimers a timer is
  // not kept.
  void add_timer(TimerTask& task, std::int64_t first_ms);
  // Runs task every interval_ms (0: at every step), counted from now: a
  // timer of the loop's own keeps its beat.
  void every(std::int64_t interval_ms, TimedTask& task, Beat beat = Beat::since_last_run);

  // One read of up to 255 bytes (or the source's largest_read), each byte fed
  // in order; then every timer that is due, in the order added. The clock is
  // read once per wake-up, and again after a timer with a time of its own
  // (an upload cycle that ended at once may have taken a while).
  // After a read that took everything there was (a short read of the serial
  // port), the next step first lets bytes gather for the source's gather_ms,
  // less if a timer falls due or a socket allows less, and serves the
  // sockets that need it meanwhile; then reads. So a busy line wakes the loop
  // about 1000 / gather_ms times a second, whatever its pieces, and no byte
  // is fed more than that much later than it came. A full read is followed
  // by the next at once.
  // A read that brings nothing back sooner than the one-second tick (a hung-up
  // line returns at once) waits out the rest, so the loop never spins. At the
  // end of a file nothing more falls due at a time of its own: no upload, no
  // wait; a step after it serves only the sockets and the timers run at every
  // step, while a socket has work in flight (a cycle). With sockets to
  // watch, one poll over the input and them takes the place of the read's own
  // wait (the serial port too is polled, then read), so they are served while
  // the line is quiet.
  ReadStatus step();

  // A socket watched has work in flight (an upload cycle not yet ended).
  bool work_in_flight() const;

  // Steps until the input ends, which only a file or standard input does,
  // and on while there is work in flight, to its end.
  void run_main_loop();

 private:
  ByteSource* source_ = nullptr;
  ByteSink* sink_ = nullptr;
  Clock& clock_;
  InputActivity* activity_ = nullptr;
  ClockStepListener* step_listener_ = nullptr;
  std::optional<ClockStepWatch> step_watch_;
  struct Timer {
    TimerTask* task;
    // When it is next due, monotonic (so a wall clock set back cannot hold
    // the timers off), or kAtEveryStep.
    std::int64_t next_ms;
  };
  Timer timers_[kLoopTimers];
  int timer_count_ = 0;
  // The beats of the tasks every() runs.
  Every beats_[kLoopTimers];
  int beat_count_ = 0;
  bool input_ended_ = false;
  // The last read took everything there was: let bytes gather before the next.
  bool gather_pending_ = false;
  // When the last step ended, which is when the next read starts.
  std::int64_t step_ended_ms_;
  std::FILE* flushed_output_ = nullptr;
  // Runs the timers that are due; returns whether any ran.
  bool run_due_timers(std::int64_t& now_ms, bool printed);
  // After the end of the input: the sockets alone, until the work in flight ends.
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
