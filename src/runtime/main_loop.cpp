#include "runtime/main_loop.h"

#include <poll.h>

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
  // Without sockets to serve the input waits in its own read, as it always
  // has (the serial port in read itself, with no poll before it).
  const bool polled = sockets_ != nullptr && sockets_->watching();
  const ReadResult result =
      polled ? poll_and_read(capacity) : source_->read_bytes(buffer_, capacity);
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

  // The poll has waited its tick already, or woke for a socket that needed
  // serving: either way nothing more to wait out.
  if (result.status != ReadStatus::bytes && !polled) {
    const std::int64_t spent_ms = now_ms - step_ended_ms_;
    if (spent_ms < kReadTickMs) {
      clock_.sleep_ms(kReadTickMs - spent_ms);
      now_ms += kReadTickMs - spent_ms;
    }
  }
  step_ended_ms_ = now_ms;
  return result.status;
}

ReadResult MainLoop::poll_and_read(int capacity) {
  pollfd fds[kLoopPollFds];
  int count = 0;
  const int input_fd = source_->wait_fd();
  ReadResult result{ReadStatus::silent, 0, 0};
  if (input_fd >= 0) {
    fds[count++] = {input_fd, POLLIN, 0};
  } else {
    // Nothing to wait on (an input that is down, or holds bytes back): its
    // read returns at once.
    result = source_->read_bytes(buffer_, capacity);
    if (result.status == ReadStatus::end_of_input) return result;
  }
  const int first_socket = count;
  count += sockets_->add_poll_fds(fds + count, kLoopPollFds - count);
  const bool input_done = input_fd < 0 && result.status == ReadStatus::bytes;
  const int ready = ::poll(fds, static_cast<nfds_t>(count), input_done ? 0 : kReadTickMs);
  if (ready < 0) {
    for (int i = 0; i < count; ++i) fds[i].revents = 0;  // EINTR: a quiet tick
  }
  sockets_->after_poll(fds + first_socket, count - first_socket, clock_.monotonic_ms());
  if (input_fd >= 0 && fds[0].revents != 0) result = source_->read_bytes(buffer_, capacity);
  return result;
}

void MainLoop::run_main_loop() {
  while (step() != ReadStatus::end_of_input) {
  }
}

}  // namespace bv
