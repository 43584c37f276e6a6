#pragma once
// Warnings about a receiver that says nothing useful: bytes that never make a
// valid sentence (most often a wrong line speed), or no bytes at all.
#include <cstdint>

#include "common/console.h"
#include "common/timed_task.h"
#include "report/input_activity.h"

namespace bv {

inline constexpr std::int64_t kWarningRepeatMs = 60 * 60 * 1000;

class ReceiverWatch final : public TimedTask {
 public:
  // name: the device path or the input as given.
  ReceiverWatch(const InputActivity& activity, const Console& console, const char* name);

  // After every read, once activity has taken it in, with the monotonic
  // time. Warns once when the receiver has sent bytes but no valid sentence
  // for 2 minutes, or nothing for 10; the same warning again at most once an
  // hour; and says so when valid sentences come again.
  void after_read(std::int64_t now_ms);
  void run_task(std::int64_t now_ms) override { after_read(now_ms); }

 private:
  const InputActivity& activity_;
  const Console& console_;
  const char* name_;
  // The activity's last sentence when the watch last looked.
  std::int64_t sentence_noted_ms_;
  InputQuiet warned_ = InputQuiet::none;
  std::int64_t warned_at_ms_ = 0;
};

}  // namespace bv
