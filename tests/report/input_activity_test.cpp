#include "report/input_activity.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace bv::test {
namespace {

// One record serves every reader: the bytes counted, the wall time of the
// last valid sentence, and the quiet spell the warnings and the status file
// both judge by.
TEST(InputActivity, KeepsBytesTheLastSentenceAndTheQuietSpell) {
  FakeClock clock;
  ReceptionStats stats;
  const std::int64_t start_ms = clock.monotonic_ms();
  InputActivity activity(stats, clock, start_ms);
  EXPECT_EQ(activity.last_valid_sentence(), 0);
  EXPECT_EQ(activity.quiet(start_ms + kNoSentenceWarningMs), InputQuiet::none) << "no bytes yet";

  struct Read {
    int seconds_later;
    int bytes;
    bool sentence;
    InputQuiet quiet_after;
  };
  const Read reads[] = {
      {1, 40, true, InputQuiet::none},
      {60, 30, false, InputQuiet::none},
      {61, 30, false, InputQuiet::no_sentence},  // bytes for 2 minutes, no sentence
      {1, 50, true, InputQuiet::none},
      {600, 0, false, InputQuiet::no_data},
  };
  std::uint64_t bytes = 0;
  std::time_t sentence_at = 0;
  for (const Read& read : reads) {
    SCOPED_TRACE(read.seconds_later);
    clock.advance_seconds(read.seconds_later);
    if (read.sentence) {
      ++stats.sentences_accepted;
      sentence_at = clock.now();
    }
    bytes += static_cast<std::uint64_t>(read.bytes);
    activity.after_read(read.bytes, clock.monotonic_ms());
    EXPECT_EQ(activity.bytes_read(), bytes);
    EXPECT_EQ(activity.last_valid_sentence(), sentence_at);
    EXPECT_EQ(activity.quiet(clock.monotonic_ms()), read.quiet_after);
  }
}

}  // namespace
}  // namespace bv::test
