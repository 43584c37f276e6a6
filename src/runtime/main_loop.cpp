#include "runtime/main_loop.h"

#include <ctime>

namespace bv {

MainLoop::MainLoop(UploadCycle& upload, Clock& clock)
    : upload_(upload),
      clock_(clock),
      last_upload_ms_(clock.monotonic_ms()),
      step_ended_ms_(last_upload_ms_),
      buffer_{} {}

MainLoop::MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock)
    : MainLoop(upload, clock) {
  use_input(source, sink);
}

void MainLoop::use_input(ByteSource& source, ByteSink& sink) {
  source_ = &source;
  sink_ = &sink;
}

void MainLoop::add_periodic_report(PeriodicReport& report, std::int64_t interval_ms) {
  report_ = &report;
  report_interval_ms_ = interval_ms;
  last_report_ms_ = clock_.monotonic_ms();
}

ReadStatus MainLoop::step() {
  const int largest = source_->largest_read();
  const int capacity = largest <= kReadCapacity ? kReadCapacity
                       : largest < kLargestRead ? largest
                                                : kLargestRead;
  const ReadResult result = source_->read_bytes(buffer_, capacity);
  if (result.status == ReadStatus::end_of_input) return result.status;
  bool printed = false;
  if (result.status == ReadStatus::bytes) {
    if (result.new_stream) sink_->start_new_stream();
    sink_->feed_bytes(buffer_, result.count);
    printed = true;  // the decoders may have printed
  }

  std::int64_t now_ms = clock_.monotonic_ms();
  if (watch_ != nullptr) watch_->after_read(result.status == ReadStatus::bytes, now_ms);
  bool uploaded = false;
  if (now_ms - last_upload_ms_ >= kUploadIntervalMs) {
    // The lines of this read leave before the cycle waits on the network.
    if (printed && flushed_output_ != nullptr) std::fflush(flushed_output_);
    if (test_row_ != nullptr) test_row_->last_heard = static_cast<std::int32_t>(clock_.now());
    upload_.post_share_upload();
    now_ms = clock_.monotonic_ms();
    last_upload_ms_ = now_ms;
    printed = true;
    uploaded = true;
  }
  if (report_ != nullptr && now_ms - last_report_ms_ >= report_interval_ms_) {
    report_->print_report();
    printed = true;
    // Keep the cadence; after a long upload cycle start it afresh instead of
    // printing the missed reports back to back.
    last_report_ms_ += report_interval_ms_;
    if (now_ms - last_report_ms_ >= report_interval_ms_) last_report_ms_ = now_ms;
  }
  if (printed && flushed_output_ != nullptr) std::fflush(flushed_output_);
  if (observer_ != nullptr) observer_->after_step(now_ms, uploaded);

  if (result.status != ReadStatus::bytes) {
    const std::int64_t spent_ms = now_ms - step_ended_ms_;
    if (spent_ms < kReadTickMs) {
      clock_.sleep_ms(kReadTickMs - spent_ms);
      now_ms += kReadTickMs - spent_ms;
    }
  }
  step_ended_ms_ = now_ms;
  return result.status;
}

void MainLoop::run_main_loop() {
  while (step() != ReadStatus::end_of_input) {
  }
}

}  // namespace bv
