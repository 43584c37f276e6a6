#include "runtime/main_loop.h"

#include <poll.h>

#include <ctime>

namespace bv {

MainLoop::MainLoop(UploadCycle& upload, Clock& clock)
    : upload_(upload),
      clock_(clock),
      last_upload_ms_(clock.monotonic_ms()),
      step_ended_ms_(last_upload_ms_),
      last_bytes_ms_(last_upload_ms_),
      buffer_{} {}

MainLoop::MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock)
    : MainLoop(upload, clock) {
  use_input(source, sink);
}

void MainLoop::use_input(ByteSource& source, ByteSink& sink) {
  source_ = &source;
  sink_ = &sink;
}

void MainLoop::watch_sockets(SocketWatch& sockets) {
  if (watch_count_ < kLoopWatches) watches_[watch_count_++] = &sockets;
}

bool MainLoop::any_sockets_watched() const {
  if (upload_.watching()) return true;
  for (int i = 0; i < watch_count_; ++i) {
    if (watches_[i]->watching()) return true;
  }
  return false;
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
  const bool polled = any_sockets_watched();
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
  if (result.status == ReadStatus::bytes) {
    bytes_read_ += static_cast<std::uint64_t>(result.count);
    last_bytes_ms_ = now_ms;
  }
  if (watch_ != nullptr) watch_->after_read(result.status == ReadStatus::bytes, now_ms);
  bool uploaded = false;
  if (upload_in_flight_ && !upload_.watching()) {
    // The cycle ended in this step's poll; the next is due a minute from now.
    upload_in_flight_ = false;
    last_upload_ms_ = now_ms;
    printed = true;
    uploaded = true;
  }
  if (!upload_in_flight_ && now_ms - last_upload_ms_ >= kUploadIntervalMs) {
    // The lines of this read leave before the cycle's.
    if (printed && flushed_output_ != nullptr) std::fflush(flushed_output_);
    if (test_row_ != nullptr) test_row_->last_heard = static_cast<std::int32_t>(clock_.now());
    upload_.start_upload_cycle();
    printed = true;
    if (upload_.watching()) {
      upload_in_flight_ = true;
    } else {
      // Nothing to send, or failed at once: ended already.
      now_ms = clock_.monotonic_ms();
      last_upload_ms_ = now_ms;
      uploaded = true;
    }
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
  int first[kLoopWatches + 1];
  int wait_ms = static_cast<int>(kReadTickMs);
  count = add_watched_fds(fds, count, first, wait_ms);
  const bool input_done = input_fd < 0 && result.status == ReadStatus::bytes;
  const int ready = ::poll(fds, static_cast<nfds_t>(count), input_done ? 0 : wait_ms);
  if (ready < 0) {
    for (int i = 0; i < count; ++i) fds[i].revents = 0;  // EINTR: a quiet tick
  }
  serve_watched(fds, first, count);
  if (input_fd >= 0 && fds[0].revents != 0) result = source_->read_bytes(buffer_, capacity);
  return result;
}

int MainLoop::add_watched_fds(pollfd* fds, int count, int* first, int& wait_ms) {
  // Each watcher's entries follow, in order, the upload's last.
  for (int i = 0; i <= watch_count_; ++i) {
    SocketWatch& watch = i < watch_count_ ? *watches_[i] : upload_;
    first[i] = count;
    count += watch.add_poll_fds(fds + count, kLoopPollFds - count);
    wait_ms = watch.wait_limit_ms(wait_ms);
  }
  return count;
}

void MainLoop::serve_watched(const pollfd* fds, const int* first, int count) {
  const std::int64_t now_ms = clock_.monotonic_ms();
  for (int i = 0; i <= watch_count_; ++i) {
    SocketWatch& watch = i < watch_count_ ? *watches_[i] : upload_;
    const int end = i < watch_count_ ? first[i + 1] : count;
    watch.after_poll(fds + first[i], end - first[i], now_ms);
  }
}

void MainLoop::finish_upload() {
  if (!upload_in_flight_) return;
  while (upload_.watching()) {
    pollfd fds[kLoopPollFds];
    int first[kLoopWatches + 1];
    int wait_ms = static_cast<int>(kReadTickMs);
    const int count = add_watched_fds(fds, 0, first, wait_ms);
    if (::poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
      for (int i = 0; i < count; ++i) fds[i].revents = 0;
    }
    serve_watched(fds, first, count);
  }
  upload_in_flight_ = false;
  if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  if (observer_ != nullptr) observer_->after_step(clock_.monotonic_ms(), true);
}

void MainLoop::run_main_loop() {
  while (step() != ReadStatus::end_of_input) {
  }
  finish_upload();
}

}  // namespace bv
