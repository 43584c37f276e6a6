#include "runtime/main_loop.h"

namespace bv {

MainLoop::MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, VesselRows& table,
                   Clock& clock, const Settings& settings)
    : source_(&source),
      sink_(&sink),
      upload_(upload),
      table_(table),
      clock_(clock),
      settings_(settings),
      last_upload_ms_(clock.monotonic_ms()),
      buffer_{} {}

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
  const std::int64_t read_started_ms = clock_.monotonic_ms();
  const int largest = source_->largest_read();
  const int capacity = largest <= kReadCapacity ? kReadCapacity
                       : largest < kLargestRead ? largest
                                                : kLargestRead;
  const ReadResult result = source_->read_bytes(buffer_, capacity);
  if (result.status == ReadStatus::bytes) {
    sink_->feed_bytes(buffer_, result.count);
    if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  } else if (result.status == ReadStatus::end_of_input) {
    return result.status;
  }

  if (clock_.monotonic_ms() - last_upload_ms_ >= kUploadIntervalMs) {
    // Start-up put the test vessel in row 0; keep it fresh for every cycle.
    if (settings_.TestMode == 1) table_[0].last_heard = static_cast<std::int32_t>(clock_.now());
    upload_.post_share_upload();
    last_upload_ms_ = clock_.monotonic_ms();
  }
  if (report_ != nullptr) {
    const std::int64_t now_ms = clock_.monotonic_ms();
    if (now_ms - last_report_ms_ >= report_interval_ms_) {
      report_->print_report();
      // Keep the cadence; after a long upload cycle start it afresh instead of
      // printing the missed reports back to back.
      last_report_ms_ += report_interval_ms_;
      if (now_ms - last_report_ms_ >= report_interval_ms_) last_report_ms_ = now_ms;
    }
  }

  if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  if (result.status != ReadStatus::bytes) {
    const std::int64_t spent_ms = clock_.monotonic_ms() - read_started_ms;
    if (spent_ms < kReadTickMs) clock_.sleep_ms(kReadTickMs - spent_ms);
  }
  return result.status;
}

void MainLoop::run_main_loop() {
  while (step() != ReadStatus::end_of_input) {
  }
}

}  // namespace bv
