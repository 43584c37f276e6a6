#include "report/history_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "report/station_position.h"
#include "support/captured_output.h"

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

}  // namespace
}  // namespace bv::test
