#include "runtime/main_loop.h"

namespace bv {

MainLoop::MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, VesselRows& table,
                   Clock& clock, const Settings& settings)
    : source_(source),
      sink_(sink),
      upload_(upload),
      table_(table),
      clock_(clock),
      settings_(settings),
      last_upload_ms_(clock.monotonic_ms()),
      buffer_{} {}

ReadStatus MainLoop::step() {
  const std::int64_t read_started_ms = clock_.monotonic_ms();
  const ReadResult result = source_.read_bytes(buffer_, kReadCapacity);
  if (result.status == ReadStatus::bytes) {
    for (int i = 0; i < result.count; ++i) sink_.feed_byte(buffer_[i]);
  }

  if (clock_.monotonic_ms() - last_upload_ms_ >= kUploadIntervalMs) {
    // Start-up put the test vessel in row 0; keep it fresh for every cycle.
    if (settings_.TestMode == 1) table_[0].last_heard = static_cast<std::int32_t>(clock_.now());
    upload_.post_share_upload();
    last_upload_ms_ = clock_.monotonic_ms();
  }

  if (result.status != ReadStatus::bytes) {
    const std::int64_t spent_ms = clock_.monotonic_ms() - read_started_ms;
    if (spent_ms < kReadTickMs) clock_.sleep_ms(kReadTickMs - spent_ms);
  }
  return result.status;
}

void MainLoop::run_main_loop() {
  for (;;) step();
}

}  // namespace bv
