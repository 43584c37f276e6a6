#include "report/history_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "report/history_report.h"
#include "report/station_position.h"
#include "support/captured_output.h"
#include "support/files.h"

namespace bv::test {
namespace {

// 2023-11-15 13:37:00 UTC: inside an hour and a day, so the three periods
// in progress all start at different times.
constexpr std::time_t kNow = 1700055420;
constexpr std::size_t kHeaderSize = 20;  // magic, version, length, checksum

std::uint32_t crc32(const std::string& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_i64(std::string& bytes, std::size_t at, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

class HistoryStateTest : public ::testing::Test {
 protected:
  CapturedOutput out;
  CapturedOutput err;
  Console console{out.file(), err.file(), {}};
  StationPosition position{console};
  std::unique_ptr<ReceptionHistory> history = std::make_unique<ReceptionHistory>(position, kNow);
};

TEST_F(HistoryStateTest, WrittenStateIsTakenAgainAndWrittenBackTheSame) {
  history->day_set().insert(244123456);
  history->hour_set().insert(244123456);
  const std::string written = encode_history_state(*history);

  auto again = std::make_unique<ReceptionHistory>(position, kNow);
  ASSERT_EQ(decode_history_state(written, *again, kNow), nullptr);
  EXPECT_EQ(again->vessels_today(), 1u);
  EXPECT_EQ(again->current_hour(), history->current_hour());
  EXPECT_EQ(encode_history_state(*again), written);
}

// The periods in progress must be the minute's own hour and day, on or after
// the epoch: a file whose checksum is right but whose periods disagree was
// taken before and then written back in a form the reader itself refused.
TEST_F(HistoryStateTest, PeriodsInProgressThatDisagreeAreRefused) {
  history->day_set().insert(244123456);
  const std::string written = encode_history_state(*history);
  const std::int64_t minute = history->current_minute();
  const std::int64_t hour = history->current_hour();
  const std::int64_t day = history->current_day();
  struct Case {
    const char* name;
    std::int64_t minute, hour, day;
  };
  const Case cases[] = {
      {"before the epoch", -86400, -86400, -86400},
      {"hour not the minute's", minute, hour - 3600, day},
      {"day not the minute's", minute, hour, day + 86400},
      {"minute not on a minute", minute + 30, hour, day},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = written;
    put_i64(bytes, kHeaderSize, c.minute);
    put_i64(bytes, kHeaderSize + 8, c.hour);
    put_i64(bytes, kHeaderSize + 16, c.day);
    put_u32(bytes, 16, crc32(bytes, kHeaderSize));
    auto taken = std::make_unique<ReceptionHistory>(position, kNow);
    taken->day_set().insert(211000000);
    const char* refused = decode_history_state(bytes, *taken, kNow);
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused, "damaged");
    EXPECT_EQ(taken->vessels_today(), 0u);
  }
}

// The counters' totals go into the state file as they stand (earlier runs'
// and this one's); the next run's metrics count on from them.
TEST_F(HistoryStateTest, CountersGoOnFromTheStateFile) {
  RunningTotals first_run;
  first_run.sentences = 1000;
  first_run.dropped_checksum = 4;
  first_run.messages[1] = 700;
  first_run.messages[0] = 3;
  first_run.uploads_ok = 12;
  first_run.input_bytes = 50000;
  history->account(first_run, kNow);

  auto second = std::make_unique<ReceptionHistory>(position, kNow + 60);
  ASSERT_EQ(decode_history_state(encode_history_state(*history), *second, kNow + 60), nullptr);
  EXPECT_EQ(second->earlier_totals().sentences, 1000u);
  StationStatus status;
  status.sentences = 25;
  status.messages_by_type[1] = 20;
  status.input_bytes = 900;
  status.uploads_ok = 1;
  const std::string metrics = format_metrics(status, second.get());
  const char* expected[] = {
      "bvuploader_sentences_total 1025\n",
      "bvuploader_dropped_total{reason=\"checksum\"} 4\n",
      "bvuploader_messages_total{type=\"1\"} 720\n",
      "bvuploader_messages_total{type=\"other\"} 3\n",
      "bvuploader_input_bytes_total 50900\n",
      "bvuploader_uploads_total{result=\"ok\"} 13\n",
  };
  for (const char* line : expected) EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  EXPECT_NE(format_metrics(status, nullptr).find("bvuploader_sentences_total 25\n"), std::string::npos)
      << "without a history the counters are this run's";

  // The second run's own counts are added when it writes the state again.
  RunningTotals second_run;
  second_run.sentences = 25;
  second_run.input_bytes = 900;
  second->account(second_run, kNow + 120);
  auto third = std::make_unique<ReceptionHistory>(position, kNow + 180);
  ASSERT_EQ(decode_history_state(encode_history_state(*second), *third, kNow + 180), nullptr);
  EXPECT_EQ(third->earlier_totals().sentences, 1025u);
  EXPECT_EQ(third->earlier_totals().input_bytes, 50900u);
  EXPECT_EQ(third->earlier_totals().messages[1], 700u);
}

// A file of version 1 (no totals, no reports set aside), as the program
// wrote it after the demo's recording, is taken: the counters start at 0.
TEST_F(HistoryStateTest, VersionOneFileIsTaken) {
  const std::string old = read_text(std::string(BV_SOURCE_DIR) + "/tests/fixtures/state_version_1");
  ASSERT_GT(old.size(), kHeaderSize);
  ASSERT_EQ(old[8], 1) << "a version 1 file";
  std::int64_t minute = 0;
  for (int i = 7; i >= 0; --i) minute = (minute << 8) | static_cast<std::uint8_t>(old[kHeaderSize + i]);
  auto taken = std::make_unique<ReceptionHistory>(position, minute);
  taken->earlier_totals().sentences = 99;
  ASSERT_EQ(decode_history_state(old, *taken, minute + 30), nullptr);
  EXPECT_GT(taken->vessels_today(), 0u);
  EXPECT_EQ(taken->earlier_totals().sentences, 0u);
  EXPECT_EQ(taken->set_aside_over(7 * 86400).count, 0u);
  // Written back in the current version, which is taken the same.
  const std::string now_written = encode_history_state(*taken);
  EXPECT_EQ(now_written[8], static_cast<char>(kStateVersion));
  auto again = std::make_unique<ReceptionHistory>(position, minute);
  ASSERT_EQ(decode_history_state(now_written, *again, minute + 30), nullptr);
  EXPECT_EQ(again->vessels_today(), taken->vessels_today());
  EXPECT_EQ(encode_history_state(*again), now_written);
}

// The reports set aside in an hour are kept with its range marks.
TEST_F(HistoryStateTest, ReportsSetAsideAreKept) {
  position.set_from_option({5450000, 820000});
  // Two reports of one station, 1,800 nm apart within a minute.
  history->mark_range(RangeClass::class_a, 211000001, 5450000, 850000, kNow);
  history->mark_range(RangeClass::class_a, 211000001, 2500000, 850000, kNow + 30);
  ASSERT_EQ(history->set_aside_over(3600).count, 1u);
  auto again = std::make_unique<ReceptionHistory>(position, kNow);
  ASSERT_EQ(decode_history_state(encode_history_state(*history), *again, kNow + 60), nullptr);
  const SetAsideReports kept = again->set_aside_over(3600);
  EXPECT_EQ(kept.count, 1u);
  EXPECT_EQ(kept.last.mmsi, 211000001u);
}

}  // namespace
}  // namespace bv::test
