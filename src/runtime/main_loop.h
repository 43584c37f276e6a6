#pragma once
// The program's only loop: read what has arrived, feed it on byte by byte, and
// once a minute run an upload cycle.
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "common/periodic_report.h"
#include "common/stages.h"
#include "input/byte_source.h"
#include "report/receiver_watch.h"
#include "vessels/vessel_record.h"

namespace bv {

inline constexpr int kReadCapacity = 255;
inline constexpr std::int64_t kUploadIntervalMs = 60 * 1000;
inline constexpr std::int64_t kReadTickMs = kSourceWaitMs;

// The most descriptors one poll waits on: the input, the forwarding sockets,
// the resolver's and the upload's.
inline constexpr int kLoopPollFds = 64;
// The most socket watchers besides the upload.
inline constexpr int kLoopWatches = 8;

// Told after every step, for the station's upkeep (status file, service
// manager); whether an upload cycle ran in it.
class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  virtual void after_step(std::int64_t now_ms, bool uploaded) = 0;
};

class MainLoop {
 public:
  // The upload interval starts now: the first cycle falls due a minute after
  // the loop is built (at start-up), not after the input is opened.
  MainLoop(UploadCycle& upload, Clock& clock);
  MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock);

  // Reads from source and feeds sink from now on (start-up picks the input).
  void use_input(ByteSource& source, ByteSink& sink);
  // "-t": the row start-up placed the test vessel in is stamped with the wall
  // clock before every cycle, so every upload has something to send.
  void keep_fresh_before_each_upload(VesselRecord* row) { test_row_ = row; }
  // Flushes out once the bytes of a read have been fed and before an upload
  // waits on the network, so console lines leave in one write per read yet
  // none waits longer than the read that produced it. A quiet tick prints
  // nothing and flushes nothing. Null (the default) flushes nothing.
  void flush_after_each_step(std::FILE* out) { flushed_output_ = out; }
  void observe(LoopObserver& observer) { observer_ = &observer; }
  // Tells watch about every read ("--log=...").
  void watch_receiver(ReceiverWatch& watch) { watch_ = &watch; }
  // From now on each wake-up waits in one poll on the input and on
  // sockets' descriptors together, whenever sockets has something to watch
  // (as the upload is, while a cycle is in flight). Served in the order given.
  void watch_sockets(SocketWatch& sockets);
  // Prints report every interval_ms, counted from now.
  void add_periodic_report(PeriodicReport& report, std::int64_t interval_ms);

  // One read of up to 255 bytes (or the source's largest_read), each byte fed
  // in order; then the upload tick: a cycle that has ended is counted from
  // its end, and one falls due 60 s after the last ended. The clock is read once per wake-up.
  // A read that brings nothing back sooner than the one-second tick (a hung-up
  // line returns at once) waits out the rest, so the loop never spins. At the
  // end of a file nothing more happens: no upload, no wait. With sockets to
  // watch, one poll over the input and them takes the place of the read's own
  // wait (the serial port too is polled, then read), so they are served while
  // the line is quiet.
  ReadStatus step();

  // Bytes read since the loop began, and when the last read brought any
  // (monotonic; the loop's start before the first).
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::int64_t last_bytes_ms() const { return last_bytes_ms_; }

  // Steps until the input ends, which only a file or standard input does; a
  // cycle then in flight is seen to its end.
  void run_main_loop();

 private:
  ByteSource* source_ = nullptr;
  ByteSink* sink_ = nullptr;
  UploadCycle& upload_;
  Clock& clock_;
  VesselRecord* test_row_ = nullptr;
  ReceiverWatch* watch_ = nullptr;
  LoopObserver* observer_ = nullptr;
  // When the last cycle ended; monotonic, so a wall clock set back cannot
  // hold the uploads off.
  std::int64_t last_upload_ms_;
  bool upload_in_flight_ = false;
  // When the last step ended, which is when the next read starts.
  std::int64_t step_ended_ms_;
  std::FILE* flushed_output_ = nullptr;
  std::uint64_t bytes_read_ = 0;
  std::int64_t last_bytes_ms_;
  PeriodicReport* report_ = nullptr;
  std::int64_t report_interval_ms_ = 0;
  std::int64_t last_report_ms_ = 0;
  // One poll over the input and the sockets, at most one tick long, then a
  // read if the input is ready (or first, if it has no descriptor to wait on).
  ReadResult poll_and_read(int capacity);
  bool any_sockets_watched() const;
  // Adds the watchers' poll entries after the first count (their starts in
  // first), lowering wait_ms to what they allow; returns the new count.
  int add_watched_fds(struct pollfd* fds, int count, int* first, int& wait_ms);
  // Hands each watcher its entries back after the poll.
  void serve_watched(const struct pollfd* fds, const int* first, int count);
  // Waits on the sockets alone (the input has ended) until the cycle in flight ends.
  void finish_upload();

  SocketWatch* watches_[kLoopWatches] = {};
  int watch_count_ = 0;
  char buffer_[kLargestRead];
};

}  // namespace bv
