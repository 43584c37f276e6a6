#pragma once
// When the upload cycles run: the first a minute after start-up, each next a
// minute after the last one ended, however long it took.
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "common/timed_task.h"
#include "upload/upload_cycle.h"

namespace bv {

inline constexpr std::int64_t kUploadIntervalMs = 60 * 1000;

// The upload's timer on the main loop. While a cycle is in flight it looks at
// every step whether it has ended; then it tells those that listen and is due
// an interval later.
class UploadSchedule final : public TimerTask {
 public:
  // The first cycle falls due interval_ms after start_ms.
  UploadSchedule(UploadCycle& cycle, Clock& clock, std::int64_t start_ms,
                 std::int64_t interval_ms = kUploadIntervalMs)
      : cycle_(cycle), clock_(clock), interval_ms_(interval_ms), next_ms_(start_ms + interval_ms) {}

  std::int64_t next_due_ms() const { return next_ms_; }
  // The lines printed so far leave before each cycle's own (and before it
  // waits on the network). Null (the default) flushes nothing.
  void flush_before_each_cycle(std::FILE* out) { flushed_output_ = out; }
  // Runs task just before each cycle starts (the test vessel stamped afresh).
  void before_each_cycle(TimedTask& task) { before_ = &task; }
  // Tells task whenever a cycle has ended, with the time it ended; in the
  // order given, at most kEndListeners.
  void after_each_cycle(TimedTask& task);
  // Starts a cycle when due; while one is in flight, sees whether it has ended.
  std::int64_t run_timer(std::int64_t now_ms) override;

  static constexpr int kEndListeners = 4;

 private:
  std::int64_t ended(std::int64_t now_ms);

  UploadCycle& cycle_;
  Clock& clock_;
  std::int64_t interval_ms_;
  std::int64_t next_ms_;
  bool in_flight_ = false;
  std::FILE* flushed_output_ = nullptr;
  TimedTask* before_ = nullptr;
  TimedTask* after_[kEndListeners] = {};
  int after_count_ = 0;
};

}  // namespace bv
