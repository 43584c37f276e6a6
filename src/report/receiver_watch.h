#pragma once
// Warnings about a receiver that says nothing useful: bytes that never make a
// valid sentence (most often a wrong line speed), or no bytes at all.
#include <cstdint>

#include "ais/reception_stats.h"
#include "common/console.h"

namespace bv {

inline constexpr std::int64_t kNoSentenceWarningMs = 2 * 60 * 1000;
inline constexpr std::int64_t kNoDataWarningMs = 10 * 60 * 1000;
inline constexpr std::int64_t kWarningRepeatMs = 60 * 60 * 1000;

class ReceiverWatch {
 public:
  // name: the device path or the input as given. The watch starts now.
  ReceiverWatch(const ReceptionStats& stats, const Console& console, const char* name,
                std::int64_t now_ms);

  // After every read: whether it brought bytes, and the monotonic time.
  // Warns once when the receiver has sent bytes but no valid sentence for 2
  // minutes, or nothing for 10; the same warning again at most once an hour;
  // and says so when valid sentences come again.
  void after_read(bool bytes_arrived, std::int64_t now_ms);

 private:
  enum class Warning { none, no_sentence, no_data };

  const ReceptionStats& stats_;
  const Console& console_;
  const char* name_;
  std::uint64_t sentences_seen_;
  std::int64_t last_sentence_ms_;
  std::int64_t last_bytes_ms_;
  Warning warned_ = Warning::none;
  std::int64_t warned_at_ms_ = 0;
};

}  // namespace bv
