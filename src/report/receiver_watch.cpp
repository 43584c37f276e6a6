#include "report/receiver_watch.h"

namespace bv {

ReceiverWatch::ReceiverWatch(const ReceptionStats& stats, const Console& console,
                             const char* name, std::int64_t now_ms)
    : stats_(stats),
      console_(console),
      name_(name),
      sentences_seen_(stats.sentences_accepted),
      last_sentence_ms_(now_ms),
      last_bytes_ms_(now_ms) {}

void ReceiverWatch::after_read(bool bytes_arrived, std::int64_t now_ms) {
  if (bytes_arrived) last_bytes_ms_ = now_ms;
  if (stats_.sentences_accepted != sentences_seen_) {
    sentences_seen_ = stats_.sentences_accepted;
    last_sentence_ms_ = now_ms;
    if (warned_ != Warning::none) console_.notice(name_, "valid sentences again");
    warned_ = Warning::none;
    return;
  }
  Warning due = Warning::none;
  if (now_ms - last_bytes_ms_ >= kNoDataWarningMs) {
    due = Warning::no_data;
  } else if (now_ms - last_sentence_ms_ >= kNoSentenceWarningMs &&
             last_bytes_ms_ > last_sentence_ms_) {
    due = Warning::no_sentence;
  }
  if (due == Warning::none) return;
  if (due == warned_ && now_ms - warned_at_ms_ < kWarningRepeatMs) return;
  console_.warn(name_, due == Warning::no_data
                           ? "no data for 10 minutes"
                           : "bytes but no valid sentence for 2 minutes \xE2\x80\x94 check the line "
                             "speed (--baud) and the receiver's output");
  warned_ = due;
  warned_at_ms_ = now_ms;
}

}  // namespace bv
