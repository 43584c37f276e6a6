#include "runtime/main_loop.h"

#include <poll.h>

#include <ctime>

namespace bv {

MainLoop::MainLoop(UploadCycle& upload, Clock& clock, std::int64_t upload_interval_ms)
    : upload_(upload),
      clock_(clock),
      timers_{},
      step_ended_ms_(clock.monotonic_ms()),
      buffer_{} {
  every(upload_interval_ms, upload_task_);
}

MainLoop::MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, Clock& clock,
                   std::int64_t upload_interval_ms)
    : MainLoop(upload, clock, upload_interval_ms) {
  use_input(source, sink);
}

void MainLoop::use_input(ByteSource& source, ByteSink& sink) {
  source_ = &source;
  sink_ = &sink;
}

void MainLoop::tell_clock_steps_to(ClockStepListener& listener) {
  step_listener_ = &listener;
  step_watch_.emplace(clock_);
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

void MainLoop::every(std::int64_t interval_ms, TimedTask& task, Beat beat) {
  if (timer_count_ < kLoopTimers) {
    timers_[timer_count_++] = {interval_ms, &task, beat, clock_.monotonic_ms()};
  }
}

ReadStatus MainLoop::step() {
  if (input_ended_) {
    if (upload_in_flight_) serve_sockets_alone();
    return ReadStatus::end_of_input;
  }
  if (gather_pending_) {
    gather_pending_ = false;
    gather_arrivals();
  }
  const int largest = source_->largest_read();
  const int capacity = largest <= kReadCapacity ? kReadCapacity
                       : largest < kLargestRead ? largest
                                                : kLargestRead;
  // Without sockets to serve the input waits in its own read, as it always
  // has (the serial port in read itself, with no poll before it).
  const bool polled = any_sockets_watched();
  const ReadResult result =
      polled ? poll_and_read(capacity) : source_->read_bytes(buffer_, capacity);
  if (result.status == ReadStatus::end_of_input) {
    input_ended_ = true;
    return result.status;
  }
  if (step_listener_ != nullptr) {
    if (const std::int64_t step = step_watch_->check(clock_.monotonic_ms()); step != 0) {
      step_listener_->after_clock_step(step, step_watch_->last_wall());
    }
  }
  const bool fed = result.status == ReadStatus::bytes;
  if (fed) {
    tell_feed(true);
    if (result.new_stream) sink_->start_new_stream();
    sink_->feed_bytes(buffer_, result.count);
    tell_feed(false);
    gather_pending_ = result.all_taken && source_->gather_ms() > 0;
  }

  std::int64_t now_ms = clock_.monotonic_ms();
  if (activity_ != nullptr) activity_->after_read(fed ? result.count : 0, now_ms);
  // The decoders and the timers may have printed.
  if (run_due_timers(now_ms, fed) || fed) {
    if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  }

  // The poll has waited its tick already, or woke for a socket that needed
  // serving: either way nothing more to wait out.
  if (!fed && !polled) {
    const std::int64_t spent_ms = now_ms - step_ended_ms_;
    if (spent_ms < kReadTickMs) {
      clock_.sleep_ms(kReadTickMs - spent_ms);
      now_ms += kReadTickMs - spent_ms;
    }
  }
  step_ended_ms_ = now_ms;
  return result.status;
}

bool MainLoop::timer_due(const Timer& timer, std::int64_t now_ms, bool upload_ended) const {
  switch (timer.beat) {
    case Beat::after_upload:
      return upload_ended;
    case Beat::since_last_run_or_upload:
      return upload_ended || now_ms - timer.last_ms >= timer.interval_ms;
    case Beat::since_last_run:
    case Beat::steady:
      break;
  }
  return now_ms - timer.last_ms >= timer.interval_ms;
}

bool MainLoop::run_due_timers(std::int64_t& now_ms, bool printed) {
  bool upload_ended = false;
  if (upload_in_flight_ && !upload_.watching()) {
    // The cycle ended in this step's poll; the next is due an interval from now.
    upload_in_flight_ = false;
    timers_[0].last_ms = now_ms;
    upload_ended = true;
    printed = true;
  }
  for (int i = 0; i < timer_count_; ++i) {
    Timer& timer = timers_[i];
    const bool upload = timer.task == &upload_task_;
    if ((upload && (upload_in_flight_ || input_ended_)) || !timer_due(timer, now_ms, upload_ended)) {
      continue;
    }
    timer.task->run_task(now_ms);
    printed = true;
    if (upload) {
      if (upload_.watching()) {
        upload_in_flight_ = true;
      } else {
        // Nothing to send, or failed at once: ended already.
        now_ms = clock_.monotonic_ms();
        timer.last_ms = now_ms;
        upload_ended = true;
      }
    } else if (timer.beat == Beat::steady) {
      // Keep the cadence; after a long upload cycle start it afresh instead
      // of running the missed beats back to back.
      timer.last_ms += timer.interval_ms;
      if (now_ms - timer.last_ms >= timer.interval_ms) timer.last_ms = now_ms;
    } else {
      timer.last_ms = now_ms;
    }
  }
  return printed;
}

void MainLoop::start_upload(std::int64_t /*now_ms*/) {
  // The lines of this read leave before the cycle's.
  if (flushed_output_ != nullptr) std::fflush(flushed_output_);
  if (stamp_test_row_) stamp_test_row_(static_cast<std::int32_t>(clock_.now()));
  upload_.start_upload_cycle();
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

void MainLoop::tell_feed(bool begins) {
  for (int i = 0; i < watch_count_; ++i) {
    if (begins) {
      watches_[i]->before_feed();
    } else {
      watches_[i]->after_feed();
    }
  }
}

int MainLoop::until_next_timer(std::int64_t now_ms, int longest) const {
  std::int64_t wait_ms = longest;
  for (int i = 0; i < timer_count_; ++i) {
    const Timer& timer = timers_[i];
    // Those run at every step or after an upload have no time of their own.
    if (timer.interval_ms <= 0 || timer.beat == Beat::after_upload) continue;
    if (timer.task == &upload_task_ && (upload_in_flight_ || input_ended_)) continue;
    const std::int64_t left = timer.last_ms + timer.interval_ms - now_ms;
    if (left < wait_ms) wait_ms = left < 0 ? 0 : left;
  }
  return static_cast<int>(wait_ms);
}

void MainLoop::gather_arrivals() {
  int wait_ms = until_next_timer(clock_.monotonic_ms(), source_->gather_ms());
  if (!any_sockets_watched()) {
    if (wait_ms > 0) clock_.sleep_ms(wait_ms);
    return;
  }
  // The input is left out of this poll: it is ready already, with the bytes
  // of one piece, and is to be read only when more have come.
  pollfd fds[kLoopPollFds];
  int first[kLoopWatches + 1];
  const int count = add_watched_fds(fds, 0, first, wait_ms);
  if (::poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
    for (int i = 0; i < count; ++i) fds[i].revents = 0;  // EINTR: the wait is over
  }
  serve_watched(fds, first, count);
}

void MainLoop::serve_sockets_alone() {
  pollfd fds[kLoopPollFds];
  int first[kLoopWatches + 1];
  int wait_ms = static_cast<int>(kReadTickMs);
  const int count = add_watched_fds(fds, 0, first, wait_ms);
  if (::poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
    for (int i = 0; i < count; ++i) fds[i].revents = 0;  // EINTR: a quiet tick
  }
  serve_watched(fds, first, count);
  std::int64_t now_ms = clock_.monotonic_ms();
  if (run_due_timers(now_ms, false) && flushed_output_ != nullptr) std::fflush(flushed_output_);
  step_ended_ms_ = now_ms;
}

void MainLoop::run_main_loop() {
  while (step() != ReadStatus::end_of_input) {
  }
  while (upload_in_flight_) step();
}

}  // namespace bv
