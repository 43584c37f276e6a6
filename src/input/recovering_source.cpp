/*
 * Makes an input that comes and goes look like one that is merely silent. The reads drive
 * everything: while the input is closed, each read either asks how an opening under way is going
 * or, once the back-off allows, starts another. A hang-up or failed read closes the input and sets
 * the back-off going. The first opening reports its own result, while later failed attempts stay
 * quiet.
 */
#include "input/recovering_source.h"

#include <cerrno>
#include <cstdio>

#include "common/error_text.h"

namespace bv {

RecoveringSource::RecoveringSource(ReopenableSource& input, Clock& clock, const Console& console)
    : input_(input), clock_(clock), console_(console) {}

void RecoveringSource::adopt_open_input() { opened(clock_.monotonic_ms()); }

bool RecoveringSource::open_or_retry() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  const int outcome = input_.reopen();
  if (outcome == EINPROGRESS) {
    // Opened beside reading: the reads take it from here.
    opening_ = true;
    // Remembered so that the read which sees the outcome treats it as a first opening, with its
    // failure reported.
    first_opening_ = true;
    lost_at_ms_ = now_ms;
    return false;
  }
  return first_opening_ended(outcome, now_ms);
}

bool RecoveringSource::first_opening_ended(int outcome, std::int64_t now_ms) {
  first_opening_ = false;
  if (outcome != 0) {
    report_failure(error_text(outcome), now_ms);
    open_ = false;
    lost_at_ms_ = now_ms;
    backoff_.reset();
    backoff_.failed(now_ms);
    return false;
  }
  opened(now_ms);
  if (console_.flags.verbose == 1) {
    std::fprintf(console_.out, "Input opened OK.\n----\n");
    std::fflush(console_.out);
  }
  return true;
}

void RecoveringSource::wait_for_input() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  open_ = false;
  lost_at_ms_ = now_ms;
  // Counts the caller's message as the report, so the same failure stays quiet for an hour, yet
  // the later opening is announced.
  failing_ = true;
  reported_at_ms_ = now_ms;
  announce_reopening_ = true;
  backoff_.reset();
  backoff_.failed(now_ms);
}

void RecoveringSource::opened(std::int64_t now_ms) {
  open_ = true;
  ever_open_ = true;
  opened_at_ms_ = now_ms;
  // Bytes from an earlier opening must not make this one look settled.
  delivered_ = false;
}

ReadResult RecoveringSource::read_bytes(char* buffer, int capacity) {
  if (!open_ && !attempt_reopen()) return {ReadStatus::silent, 0, 0};
  ReadResult result = input_.read_bytes(buffer, capacity);
  if (result.status == ReadStatus::bytes) {
    delivered_ = true;
    // The mark is used up only by a read with bytes, so silent reads after a reopening do not lose
    // it.
    result.new_stream = new_stream_;
    new_stream_ = false;
  }
  // This read still returns the hang-up or failure; the reads after it return silent until the
  // input is back.
  if (result.status == ReadStatus::hung_up || result.status == ReadStatus::failed) lose(result);
  return result;
}

void RecoveringSource::lose(const ReadResult& result) {
  const std::int64_t now_ms = clock_.monotonic_ms();
  // Only an input that delivered bytes has proved itself back.
  const std::int64_t up_for_ms = delivered_ ? now_ms - opened_at_ms_ : 0;
  // Back for good before this loss: it is news.
  if (up_for_ms >= kSettledMs) failing_ = false;
  // Comes after the settled check, which would otherwise be too late to let this loss through the
  // hourly limit.
  report_failure(result.status == ReadStatus::failed ? error_text(result.error_number)
                                                     : input_.hang_up_text(),
                 now_ms);
  input_.close_input();
  open_ = false;
  lost_at_ms_ = now_ms;
  backoff_.lost(now_ms, up_for_ms);
}

void RecoveringSource::report_failure(const char* reason, std::int64_t now_ms) {
  // With a report at 0 ms, a failure at 3,599,999 is quiet and one at 3,600,000 is printed. A
  // quiet one also leaves its reopening unannounced.
  if (failing_ && now_ms - reported_at_ms_ < kRepeatReportMs) return;
  console_.report_reason(input_.input_name(), reason);
  failing_ = true;
  reported_at_ms_ = now_ms;
  announce_reopening_ = true;
}

bool RecoveringSource::attempt_reopen() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  int outcome = 0;
  if (opening_) {
    // The back-off is not consulted here: it spaces out new attempts, not questions about one
    // already begun.
    outcome = input_.open_progress();
  } else {
    if (!backoff_.due(now_ms)) return false;
    outcome = input_.reopen();
  }
  opening_ = outcome == EINPROGRESS;
  if (opening_) return false;
  // Goes before the quiet path, and leaves the new-stream mark unset because no earlier line was
  // cut off.
  if (first_opening_) return first_opening_ended(outcome, now_ms);
  // Failed attempts stay quiet: the loss has been reported already.
  if (outcome != 0) {
    backoff_.failed(now_ms);
    return false;
  }
  opened(now_ms);
  new_stream_ = true;
  if (announce_reopening_ && console_.flags.verbose == 1) {
    std::fprintf(console_.out, "%s: %s\n", input_.reopened_text(), input_.input_name());
    std::fflush(console_.out);
  }
  // Cleared without verbose too, so one report allows at most one announcement.
  announce_reopening_ = false;
  return true;
}

}  // namespace bv
