#include "upload/upload_schedule.h"

namespace bv {

void UploadSchedule::after_each_cycle(TimedTask& task) {
  if (after_count_ < kEndListeners) after_[after_count_++] = &task;
}

std::int64_t UploadSchedule::run_timer(std::int64_t now_ms) {
  if (in_flight_) return cycle_.watching() ? kAtEveryStep : ended(now_ms);
  if (now_ms < next_ms_) return next_ms_;
  // The lines of this read leave before the cycle's.
  if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  if (before_ != nullptr) before_->run_task(now_ms);
  cycle_.start_upload_cycle();
  in_flight_ = cycle_.watching();
  // Nothing to send, or failed at once: it has ended already, maybe a while
  // after it started.
  return in_flight_ ? kAtEveryStep : ended(clock_.monotonic_ms());
}

std::int64_t UploadSchedule::ended(std::int64_t now_ms) {
  in_flight_ = false;
  next_ms_ = now_ms + interval_ms_;
  for (int i = 0; i < after_count_; ++i) after_[i]->run_task(now_ms);
  return next_ms_;
}

}  // namespace bv
