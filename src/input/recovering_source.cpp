#include "input/recovering_source.h"

#include <cstdio>

#include "common/error_text.h"

namespace bv {

RecoveringSource::RecoveringSource(ReopenableSource& input, Clock& clock, const Console& console)
    : input_(input), clock_(clock), console_(console) {}

void RecoveringSource::adopt_open_input() { opened(clock_.monotonic_ms()); }

bool RecoveringSource::open_or_retry() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (const int error = input_.reopen(); error != 0) {
    report_failure(error_text(error), now_ms);
    open_ = false;
    lost_at_ms_ = now_ms;
    retry_delay_ms_ = kFirstRetryMs;
    next_attempt_ms_ = now_ms + retry_delay_ms_;
    return false;
  }
  opened(now_ms);
  return true;
}

void RecoveringSource::wait_for_input() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  open_ = false;
  lost_at_ms_ = now_ms;
  failing_ = true;
  reported_at_ms_ = now_ms;
  announce_reopening_ = true;
  retry_delay_ms_ = kFirstRetryMs;
  next_attempt_ms_ = now_ms + retry_delay_ms_;
}

void RecoveringSource::opened(std::int64_t now_ms) {
  open_ = true;
  ever_open_ = true;
  opened_at_ms_ = now_ms;
  delivered_ = false;
}

ReadResult RecoveringSource::read_bytes(char* buffer, int capacity) {
  if (!open_ && !attempt_reopen()) return {ReadStatus::silent, 0, 0};
  ReadResult result = input_.read_bytes(buffer, capacity);
  if (result.status == ReadStatus::bytes) {
    delivered_ = true;
    result.new_stream = new_stream_;
    new_stream_ = false;
  }
  if (result.status == ReadStatus::hung_up || result.status == ReadStatus::failed) lose(result);
  return result;
}

void RecoveringSource::lose(const ReadResult& result) {
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (delivered_ && now_ms - opened_at_ms_ >= kSettledMs) {
    // It had been back for good: this loss is news, and the waits start afresh.
    backoff_ms_ = 0;
    failing_ = false;
  }
  report_failure(result.status == ReadStatus::failed ? error_text(result.error_number)
                                                     : input_.hang_up_text(),
                 now_ms);
  input_.close_input();
  open_ = false;
  lost_at_ms_ = now_ms;
  retry_delay_ms_ = backoff_ms_ == 0 ? kFirstRetryMs : next_retry_delay(backoff_ms_);
  next_attempt_ms_ = now_ms + retry_delay_ms_;
}

void RecoveringSource::report_failure(const char* reason, std::int64_t now_ms) {
  if (failing_ && now_ms - reported_at_ms_ < kRepeatReportMs) return;
  console_.report_reason(input_.input_name(), reason);
  failing_ = true;
  reported_at_ms_ = now_ms;
  announce_reopening_ = true;
}

bool RecoveringSource::attempt_reopen() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (now_ms < next_attempt_ms_) return false;
  // Failed attempts stay quiet: the loss has been reported already.
  if (input_.reopen() != 0) {
    retry_delay_ms_ = next_retry_delay(retry_delay_ms_);
    next_attempt_ms_ = now_ms + retry_delay_ms_;
    return false;
  }
  opened(now_ms);
  backoff_ms_ = retry_delay_ms_;
  new_stream_ = true;
  if (announce_reopening_ && console_.flags.verbose == 1) {
    std::fprintf(console_.out, "%s: %s\n", input_.reopened_text(), input_.input_name());
    std::fflush(console_.out);
  }
  announce_reopening_ = false;
  return true;
}

}  // namespace bv
