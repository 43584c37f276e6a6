#include "report/receiver_watch.h"

namespace bv {

ReceiverWatch::ReceiverWatch(const InputActivity& activity, const Console& console,
                             const char* name)
    : activity_(activity),
      console_(console),
      name_(name),
      sentence_noted_ms_(activity.last_sentence_ms()) {}

void ReceiverWatch::after_read(std::int64_t now_ms) {
  if (activity_.last_sentence_ms() != sentence_noted_ms_) {
    sentence_noted_ms_ = activity_.last_sentence_ms();
    if (warned_ != InputQuiet::none) console_.notice(name_, "valid sentences again");
    warned_ = InputQuiet::none;
    return;
  }
  const InputQuiet due = activity_.quiet(now_ms);
  if (due == InputQuiet::none) return;
  if (due == warned_ && now_ms - warned_at_ms_ < kWarningRepeatMs) return;
  console_.warn(name_, due == InputQuiet::no_data
                           ? "no data for 10 minutes"
                           : "bytes but no valid sentence for 2 minutes \xE2\x80\x94 check the line "
                             "speed (--baud) and the receiver's output");
  warned_ = due;
  warned_at_ms_ = now_ms;
}

}  // namespace bv
