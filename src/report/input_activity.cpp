#include "report/input_activity.h"

namespace bv {

InputActivity::InputActivity(const ReceptionStats& stats, Clock& clock, std::int64_t start_ms)
    : stats_(stats),
      clock_(clock),
      sentences_seen_(stats.sentences_accepted),
      last_bytes_ms_(start_ms),
      last_sentence_ms_(start_ms) {}

void InputActivity::after_read(int bytes, std::int64_t now_ms) {
  if (bytes > 0) {
    bytes_read_ += static_cast<std::uint64_t>(bytes);
    last_bytes_ms_ = now_ms;
  }
  if (stats_.sentences_accepted != sentences_seen_) {
    sentences_seen_ = stats_.sentences_accepted;
    last_sentence_ms_ = now_ms;
    last_valid_sentence_ = clock_.now();
  }
}

InputQuiet InputActivity::quiet(std::int64_t now_ms) const {
  if (now_ms - last_bytes_ms_ >= kNoDataWarningMs) return InputQuiet::no_data;
  // Only bytes that came after the last valid sentence make a wrong line
  // speed likely; a line gone quiet is the other warning's.
  if (now_ms - last_sentence_ms_ >= kNoSentenceWarningMs && last_bytes_ms_ > last_sentence_ms_) {
    return InputQuiet::no_sentence;
  }
  return InputQuiet::none;
}

}  // namespace bv
