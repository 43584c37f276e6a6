#pragma once
// An input that can be lost and had again: a receiver unplugged and plugged
// back in, a feed server restarted. While it is gone the main loop keeps its
// one-second tick, so the vessel table and the upload cycles carry on.
#include <cstdint>

#include "common/clock.h"
#include "common/console.h"
#include "input/byte_source.h"
#include "net/backoff.h"

namespace bv {

// What the recovering source needs of an input besides reading it.
class ReopenableSource : public ByteSource {
 public:
  // Opens the input again as it was first opened. Prints nothing; returns 0
  // once it is open, EINPROGRESS while it is being opened beside reading (a
  // connection being made), otherwise the error number.
  virtual int reopen() = 0;
  // After EINPROGRESS: how the opening goes now, with the same results.
  virtual int open_progress() { return 0; }
  virtual void close_input() = 0;
  // The name messages give it: the device path, or the input as given.
  virtual const char* input_name() const = 0;
  // The reason given when it ends without an error ("device hung up").
  virtual const char* hang_up_text() const = 0;
  // The progress line when it is back ("Serial port reopened").
  virtual const char* reopened_text() const = 0;
};

// While an input keeps failing the same way, that is said again at most this often.
inline constexpr std::int64_t kRepeatReportMs = 3600 * 1000;

class RecoveringSource final : public ByteSource {
 public:
  RecoveringSource(ReopenableSource& input, Clock& clock, const Console& console);

  // The input was opened at start-up, with its own messages.
  void adopt_open_input();
  // Opens the input for the first time; if that fails, reports why (perror
  // form, with the input's name) and tries again with back-off from the
  // first read on. False when it is not open yet: an opening that goes on
  // beside reading ends in the reads, which then print "Input opened OK."
  // under verbose, or report its failure as here.
  bool open_or_retry();
  // The first opening failed and has been reported already: try again with
  // back-off from the first read on.
  void wait_for_input();

  // Reads the input while it is open. A hang-up or a failed read closes it,
  // and reopening is tried with back-off: 1 s after the loss, then waits
  // doubling to 30 s. Until then each read returns at once with nothing, and
  // the loop waits out its tick. The first read after a reopening says it
  // starts a new stream.
  //
  // An input that opens and fails again at once (a feed server that accepts
  // and closes) is not back: the waits go on doubling, and its losses are not
  // reported again, until it has delivered bytes for kSettledMs. A loss is
  // reported on the error stream once per change of state (and the reopening
  // that follows it under verbose), and at most once an hour while the
  // input keeps failing.
  ReadResult read_bytes(char* buffer, int capacity) override;

  int wait_fd() const override { return open_ ? input_.wait_fd() : -1; }
  int gather_ms() const override { return open_ ? input_.gather_ms() : 0; }

  bool is_open() const { return open_; }
  // Not open, and never opened since start-up (waiting for the device).
  bool waiting() const { return !open_ && !ever_open_; }
  // Monotonic time the input was lost, while it is gone.
  std::int64_t lost_at_ms() const { return lost_at_ms_; }
  // Monotonic time of the next reopening attempt while the input is gone.
  std::int64_t next_attempt_ms() const { return backoff_.next_attempt_ms(); }

 private:
  void lose(const ReadResult& result);
  // One attempt, if it is due; true when the input is open again.
  bool attempt_reopen();

  // The input is open from now on.
  void opened(std::int64_t now_ms);
  // How the first opening went; true when the input is open.
  bool first_opening_ended(int outcome, std::int64_t now_ms);
  // Says why the input failed, unless it has said so within the hour.
  void report_failure(const char* reason, std::int64_t now_ms);

  ReopenableSource& input_;
  Clock& clock_;
  const Console& console_;
  bool open_ = false;
  // Being opened beside reading; the first opening, begun by open_or_retry.
  bool opening_ = false;
  bool first_opening_ = false;
  Backoff backoff_;
  std::int64_t opened_at_ms_ = 0;
  bool delivered_ = false;  // bytes since the input was last opened
  bool ever_open_ = false;
  std::int64_t lost_at_ms_ = 0;
  bool new_stream_ = false;  // the next read is the first since a reopening
  // A failure has been reported and the input has not settled since.
  bool failing_ = false;
  std::int64_t reported_at_ms_ = 0;
  // The reopening after a reported loss is announced under verbose.
  bool announce_reopening_ = false;
};

}  // namespace bv
