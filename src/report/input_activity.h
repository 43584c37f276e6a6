#pragma once
// What the input has brought and when: bytes, and the sentences that passed
// their checks. The one record of both, read by the receiver warnings, the
// status file, the page and the metrics.
#include <cstdint>
#include <ctime>

#include "ais/reception_stats.h"
#include "common/clock.h"

namespace bv {

inline constexpr std::int64_t kNoSentenceWarningMs = 2 * 60 * 1000;
inline constexpr std::int64_t kNoDataWarningMs = 10 * 60 * 1000;

// How long the input has gone without what it should bring.
enum class InputQuiet {
  none,
  no_sentence,  // bytes, but no valid sentence for 2 minutes
  no_data,      // nothing at all for 10 minutes
};

class InputActivity {
 public:
  // Counts from start_ms, as if bytes and a sentence had come then.
  InputActivity(const ReceptionStats& stats, Clock& clock, std::int64_t start_ms);

  // After every read: how many bytes it brought, and the monotonic time.
  void after_read(int bytes, std::int64_t now_ms);

  std::uint64_t bytes_read() const { return bytes_read_; }
  std::int64_t last_bytes_ms() const { return last_bytes_ms_; }
  std::int64_t last_sentence_ms() const { return last_sentence_ms_; }
  // Wall clock of the last valid sentence; 0 before the first.
  std::time_t last_valid_sentence() const { return last_valid_sentence_; }

  InputQuiet quiet(std::int64_t now_ms) const;

  // The wall clock was stepped by seconds: the last valid sentence's time
  // moves with it.
  void shift_wall_times(std::int64_t seconds) {
    if (last_valid_sentence_ != 0) last_valid_sentence_ += static_cast<std::time_t>(seconds);
  }

 private:
  const ReceptionStats& stats_;
  Clock& clock_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t sentences_seen_;
  std::int64_t last_bytes_ms_;
  std::int64_t last_sentence_ms_;
  std::time_t last_valid_sentence_ = 0;
};

}  // namespace bv
