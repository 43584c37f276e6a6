#pragma once
// How long to wait before trying a lost peer again: a feed server, a
// receiver's device, a forwarding destination. Waits double from the first to
// the longest, so a peer that is down for long is tried every half minute,
// and one that had been back for good starts again at the first.
#include <cstdint>

namespace bv {

inline constexpr std::int64_t kFirstRetryMs = 1000;
inline constexpr std::int64_t kLongestRetryMs = 30000;
// A peer that has been up for this long counts as back for good: its next
// loss is news, and the waits start again at the first.
inline constexpr std::int64_t kSettledMs = 10000;

// The wait after a failed attempt: double the last one, at most 30 s.
constexpr std::int64_t next_retry_delay(std::int64_t delay_ms) {
  return delay_ms * 2 < kLongestRetryMs ? delay_ms * 2 : kLongestRetryMs;
}

class Backoff {
 public:
  // A failed attempt, or a peer lost, at now_ms: the next attempt falls due
  // after the present wait, and the one after that waits twice as long.
  void failed(std::int64_t now_ms) {
    next_attempt_ms_ = now_ms + delay_ms_;
    delay_ms_ = next_retry_delay(delay_ms_);
  }
  // A peer lost at now_ms after it had been up for up_for_ms (0: it never
  // proved itself): one up for kSettledMs or more starts the waits again at
  // the first; one that fails at once goes on doubling them.
  void lost(std::int64_t now_ms, std::int64_t up_for_ms) {
    if (up_for_ms >= kSettledMs) delay_ms_ = kFirstRetryMs;
    failed(now_ms);
  }
  // Back to the first wait, with an attempt due at once.
  void reset() {
    delay_ms_ = kFirstRetryMs;
    next_attempt_ms_ = 0;
  }
  // The next attempt falls due at once, the waits as they were.
  void attempt_now() { next_attempt_ms_ = 0; }
  bool due(std::int64_t now_ms) const { return now_ms >= next_attempt_ms_; }
  std::int64_t next_attempt_ms() const { return next_attempt_ms_; }

 private:
  std::int64_t delay_ms_ = kFirstRetryMs;
  std::int64_t next_attempt_ms_ = 0;
};

}  // namespace bv
