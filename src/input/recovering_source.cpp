#include "input/recovering_source.h"

#include <cstdio>

namespace bv {

RecoveringSource::RecoveringSource(ReopenableSource& input, Clock& clock, const Console& console)
    : input_(input), clock_(clock), console_(console) {}

bool RecoveringSource::open_or_retry() {
  if (const int error = input_.reopen(); error != 0) {
    console_.report_errno(input_.input_name(), error);
    open_ = false;
    retry_delay_ms_ = kFirstRetryMs;
    next_attempt_ms_ = clock_.monotonic_ms() + retry_delay_ms_;
    return false;
  }
  open_ = true;
  return true;
}

ReadResult RecoveringSource::read_bytes(char* buffer, int capacity) {
  if (!open_ && !attempt_reopen()) return {ReadStatus::silent, 0, 0};
  const ReadResult result = input_.read_bytes(buffer, capacity);
  if (result.status == ReadStatus::hung_up || result.status == ReadStatus::failed) lose(result);
  return result;
}

void RecoveringSource::lose(const ReadResult& result) {
  if (result.status == ReadStatus::failed) {
    console_.report_errno(input_.input_name(), result.error_number);
  } else {
    console_.report_reason(input_.input_name(), input_.hang_up_text());
  }
  input_.close_input();
  open_ = false;
  retry_delay_ms_ = kFirstRetryMs;
  next_attempt_ms_ = clock_.monotonic_ms() + retry_delay_ms_;
}

bool RecoveringSource::attempt_reopen() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (now_ms < next_attempt_ms_) return false;
  // Failed attempts stay quiet: the loss has been reported once already.
  if (input_.reopen() != 0) {
    retry_delay_ms_ = next_retry_delay(retry_delay_ms_);
    next_attempt_ms_ = now_ms + retry_delay_ms_;
    return false;
  }
  open_ = true;
  retry_delay_ms_ = kFirstRetryMs;
  if (console_.flags.verbose == 1) {
    std::fprintf(console_.out, "%s: %s\n", input_.reopened_text(), input_.input_name());
    std::fflush(console_.out);
  }
  return true;
}

}  // namespace bv
