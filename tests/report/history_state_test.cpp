#include "report/history_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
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
  first_run[Counter::sentences] = 1000;
  first_run[Counter::dropped_checksum] = 4;
  first_run[message_type_counter(1)] = 700;
  first_run[Counter::messages_other] = 3;
  first_run[Counter::uploads_ok] = 12;
  first_run.input_bytes = 50000;
  history->account(first_run, kNow);

  auto second = std::make_unique<ReceptionHistory>(position, kNow + 60);
  ASSERT_EQ(decode_history_state(encode_history_state(*history), *second, kNow + 60), nullptr);
  EXPECT_EQ(second->earlier_totals()[Counter::sentences], 1000u);
  ReceptionStats reception;
  reception.sentences_accepted = 25;
  reception.messages_by_type[1] = 20;
  const UploadCounters uploads{.succeeded = 1};
  const VesselRows table{};
  MetricsSources sources{.reception = reception,
                         .uploads = uploads,
                         .input_bytes = 900,
                         .input_open = true,
                         .table = table,
                         .position = position,
                         .forwarder = nullptr,
                         .history = second.get()};
  const std::string metrics = format_metrics(sources);
  const char* expected[] = {
      "bvuploader_sentences_total 1025\n",
      "bvuploader_dropped_total{reason=\"checksum\"} 4\n",
      "bvuploader_messages_total{type=\"1\"} 720\n",
      "bvuploader_messages_total{type=\"other\"} 3\n",
      "bvuploader_input_bytes_total 50900\n",
      "bvuploader_uploads_total{result=\"ok\"} 13\n",
  };
  for (const char* line : expected) EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  sources.history = nullptr;
  EXPECT_NE(format_metrics(sources).find("bvuploader_sentences_total 25\n"), std::string::npos)
      << "without a history the counters are this run's";

  // The second run's own counts are added when it writes the state again.
  RunningTotals second_run;
  second_run[Counter::sentences] = 25;
  second_run.input_bytes = 900;
  second->account(second_run, kNow + 120);
  auto third = std::make_unique<ReceptionHistory>(position, kNow + 180);
  ASSERT_EQ(decode_history_state(encode_history_state(*second), *third, kNow + 180), nullptr);
  EXPECT_EQ(third->earlier_totals()[Counter::sentences], 1025u);
  EXPECT_EQ(third->earlier_totals().input_bytes, 50900u);
  EXPECT_EQ(third->earlier_totals()[message_type_counter(1)], 700u);
}

// A file of version 3 written before the counters were described once: three
// minutes from 12:40 UTC, each counter growing by its own amount plus the
// minute's number. Every counter comes back in its place, and the file
// written again is the same bytes.
TEST_F(HistoryStateTest, VersionThreeFileFromBeforeIsTakenWhole) {
  const std::string old = read_text(std::string(BV_SOURCE_DIR) + "/tests/fixtures/state_version_3");
  ASSERT_GT(old.size(), kHeaderSize);
  ASSERT_EQ(old[8], 3) << "a version 3 file";
  constexpr std::time_t kStart = 1700052000;
  const struct {
    Counter counter;
    std::uint64_t grows_by;
  } kCases[] = {
      {Counter::sentences, 1000},        {Counter::dropped_checksum, 11},
      {Counter::dropped_framing, 21},    {Counter::dropped_fragment, 31},
      {Counter::messages_other, 41},     {message_type_counter(1), 100},
      {message_type_counter(2), 200},    {message_type_counter(3), 300},
      {message_type_counter(4), 400},    {message_type_counter(5), 500},
      {Counter::uploads_ok, 2},          {Counter::uploads_rejected, 3},
      {Counter::uploads_failed, 5},
  };
  auto taken = std::make_unique<ReceptionHistory>(position, kStart + 179);
  ASSERT_EQ(decode_history_state(old, *taken, kStart + 179), nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(counter_field(c.counter).name);
    for (int minute = 0; minute <= 2; ++minute) {
      const MinuteBucket* bucket = taken->minute_bucket(kStart + 60 * minute);
      ASSERT_NE(bucket, nullptr);
      EXPECT_EQ(bucket->counts[c.counter], c.grows_by + static_cast<std::uint64_t>(minute));
      EXPECT_EQ(bucket->counts.vessels, 1u);
    }
    EXPECT_EQ(taken->hour_bucket(kStart - kStart % 3600)->counts[c.counter], 3 * c.grows_by + 3);
    EXPECT_EQ(taken->earlier_totals()[c.counter], 3 * c.grows_by + 3);
  }
  EXPECT_EQ(taken->earlier_totals().input_bytes, 3u * 70000 + 3);
  EXPECT_EQ(taken->vessels_today(), 3u);
  EXPECT_EQ(encode_history_state(*taken), old);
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
  taken->earlier_totals()[Counter::sentences] = 99;
  ASSERT_EQ(decode_history_state(old, *taken, minute + 30), nullptr);
  EXPECT_GT(taken->vessels_today(), 0u);
  EXPECT_EQ(taken->earlier_totals()[Counter::sentences], 0u);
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

// The state file and its journal, written as a run writes them.
class StateFilesTest : public HistoryStateTest {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bv_state_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    path = dir + "/state";
    journal = path + ".journal";
    position.set_from_option({5450000, 820000});
  }
  void TearDown() override {
    for (const std::string& name : names_in(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  // Runs the history on to until, a minute at a time, counting traffic and
  // a range mark now and then; saved every 10 minutes as the station does.
  void run_until(std::time_t until, StateFiles* files) {
    for (; clock_now < until; clock_now += 60) {
      totals[Counter::sentences] += 40 + static_cast<std::uint64_t>(clock_now / 60 % 7);
      totals[message_type_counter(1)] += 30;
      history->account(totals, clock_now);
      history->hour_set().insert(211000000 + static_cast<std::uint32_t>(clock_now / 60 % 50));
      const int longitude = 850000 + static_cast<int>(clock_now / 3600 % 20) * 1000;
      history->mark_range(RangeClass::class_a, 211000001, 5450000, longitude, clock_now);
      history->mark_range(RangeClass::class_a, 211000001, 5450000, longitude, clock_now + 1);
      if (files != nullptr && clock_now % 600 == 0) {
        ASSERT_EQ(files->save(*history), 0);
      }
    }
  }
  // The history as the files give it at now.
  std::string taken_up(std::time_t now, StateLoadResult& result) {
    auto taken = std::make_unique<ReceptionHistory>(position, now);
    StateFiles files(path, journal);
    result = files.load(*taken, now);
    return encode_history_state(*taken);
  }

  std::string dir, path, journal;
  std::time_t clock_now = kNow - kNow % 60;
  RunningTotals totals;
};

// Days of saves (appends, the daily rewrite) come back as one file of
// every bucket would.
TEST_F(StateFilesTest, SavedHistoryIsTakenUpWhole) {
  StateFiles files(path, journal);
  run_until(kNow + 3 * 86400, &files);
  ASSERT_EQ(files.save(*history), 0);
  ASSERT_GT(read_text(journal).size(), read_text(path).size()) << "the closed periods are apart";
  StateLoadResult result;
  const std::string taken = taken_up(history->current_minute(), result);
  EXPECT_EQ(result.outcome, StateLoad::loaded);
  EXPECT_EQ(result.journal.records_lost, 0u);
  EXPECT_EQ(result.journal.refused, nullptr);
  EXPECT_TRUE(taken == encode_history_state(*history)) << "the history differs once taken up";
}

// A save ends in the recent part: cut anywhere before that end (a power
// cut in the middle of an append), the save before it comes back whole,
// nothing later; the cut is said once when a record was torn.
TEST_F(StateFilesTest, SaveCutShortGivesTheSaveBeforeIt) {
  StateFiles files(path, journal);
  run_until(kNow + 86400 + 7200, &files);
  ASSERT_EQ(files.save(*history), 0);
  const std::string earlier = encode_history_state(*history);
  const std::time_t earlier_now = history->current_minute();
  const std::size_t earlier_size = read_text(journal).size();
  run_until(clock_now + 600, nullptr);
  ASSERT_EQ(files.save(*history), 0);  // one save after it
  const std::string whole = read_text(journal);
  ASSERT_GT(whole.size(), earlier_size + 100);
  const std::size_t cuts[] = {earlier_size, earlier_size + 1, earlier_size + 90,
                              (earlier_size + whole.size()) / 2, whole.size() - 1};
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut - earlier_size) + " bytes into the save");
    write_file(journal, whole.substr(0, cut));
    StateLoadResult result;
    const std::string got = taken_up(earlier_now, result);
    EXPECT_TRUE(got == earlier);
    EXPECT_EQ(result.outcome, StateLoad::loaded);
    EXPECT_EQ(result.journal.refused, nullptr);
    EXPECT_LE(result.journal.records_lost, 1u);
  }
  write_file(journal, whole);
  StateLoadResult result;
  EXPECT_TRUE(taken_up(history->current_minute(), result) == encode_history_state(*history));
}

// A record damaged on the card (or cut short) loses only itself, said once;
// the next save writes the journal whole again. A record torn by a power
// cut after those the state file was saved with is said too; nothing the
// state file held is lost.
TEST_F(StateFilesTest, DamagedJournalRecordLosesOnlyItself) {
  StateFiles files(path, journal);
  run_until(kNow + 86400 + 3600, &files);
  ASSERT_EQ(files.save(*history), 0);
  run_until(clock_now + 600, &files);  // appends ten minutes
  ASSERT_EQ(files.save(*history), 0);
  const std::string state = read_text(path);
  const std::string whole = read_text(journal);
  const std::string expected = encode_history_state(*history);
  const std::size_t header = 52;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t lost;
    bool same;  // every bucket still there
  };
  std::string flipped = whole;
  flipped[header + 12 + 20] ^= 0x40;  // in the first record's counts
  std::string torn_mark = whole;
  torn_mark[header + 1] = 'x';
  const Case cases[] = {
      {"a save torn past the state file's records", whole + std::string("\x42\x56\x52\x4a\x10\x00", 6),
       1, true},
      {"a byte flipped", flipped, 1, false},
      {"a record's mark damaged", torn_mark, 1, false},
      {"cut short in the last record", whole.substr(0, whole.size() - 3), 1, false},
      {"whole", whole, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, state);
    write_file(journal, c.bytes);
    StateLoadResult result;
    const std::string taken = taken_up(history->current_minute(), result);
    EXPECT_EQ(result.outcome, StateLoad::loaded);
    EXPECT_EQ(result.journal.refused, nullptr);
    EXPECT_EQ(result.journal.records_lost, c.lost);
    EXPECT_EQ(taken == expected, c.same);
    // Written whole by the next save: taken again as it was, nothing lost.
    const std::time_t now = history->current_minute();
    auto again = std::make_unique<ReceptionHistory>(position, now);
    StateFiles reader(path, journal);
    reader.load(*again, now);
    ASSERT_EQ(reader.save(*again), 0);
    StateLoadResult after;
    EXPECT_TRUE(taken_up(history->current_minute(), after) == taken);
    EXPECT_EQ(after.journal.records_lost, 0u);
  }
}

// Stopped between the journal rewritten and the state file replaced: the
// new journal serves the earlier state file.
TEST_F(StateFilesTest, RewrittenJournalServesTheEarlierStateFile) {
  StateFiles files(path, journal);
  run_until(kNow + 86400 + 3600, &files);
  ASSERT_EQ(files.save(*history), 0);
  const std::string earlier_state = read_text(path);
  const std::string earlier = encode_history_state(*history);
  const std::time_t earlier_now = history->current_minute();
  // The next start's first save rewrites the journal.
  auto next = std::make_unique<ReceptionHistory>(position, earlier_now);
  StateFiles next_files(path, journal);
  ASSERT_EQ(next_files.load(*next, earlier_now).outcome, StateLoad::loaded);
  ASSERT_EQ(next_files.save(*next), 0);
  write_file(path, earlier_state);
  StateLoadResult result;
  EXPECT_TRUE(taken_up(earlier_now, result) == earlier);
  EXPECT_EQ(result.journal.refused, nullptr);
  EXPECT_EQ(result.journal.records_lost, 0u);
}

// A journal that is not one (or from other sizes) is set aside; the recent
// periods in the state file are still taken.
TEST_F(StateFilesTest, ForeignJournalIsSetAside) {
  StateFiles files(path, journal);
  run_until(kNow + 7200, &files);
  ASSERT_EQ(files.save(*history), 0);
  write_file(journal, std::string("BVJRNL\r\n\x09\x00\x00\x00", 12) + std::string(40, '?'));
  const std::time_t now = history->current_minute();
  auto taken = std::make_unique<ReceptionHistory>(position, now);
  StateFiles reader(path, journal);
  const StateLoadResult result = reader.load(*taken, now);
  EXPECT_EQ(result.outcome, StateLoad::loaded);
  ASSERT_NE(result.journal.refused, nullptr);
  EXPECT_STREQ(result.journal.refused, "written by a newer version of the program");
  EXPECT_EQ(read_text(journal + ".bad").substr(0, 8), "BVJRNL\r\n");
  // What is left is the recent part as the state file held it: from the
  // journal's last rewriting, this run's first save.
  EXPECT_EQ(taken->vessels_this_hour(), 0u) << "the hour's vessels were in the journal";
  EXPECT_EQ(taken->hour_bucket(history->current_hour() - 3600), nullptr) << "saved in the journal only";
  EXPECT_NE(taken->hour_bucket(kNow - kNow % 3600), nullptr) << "the state file's hour";
}

// The clock set back forgets later periods: the journal is rewritten, so
// they do not come back from it.
TEST_F(StateFilesTest, ClockSetBackRewritesTheJournal) {
  StateFiles files(path, journal);
  run_until(kNow + 6 * 3600, &files);
  ASSERT_EQ(files.save(*history), 0);
  clock_now -= 3 * 3600;
  history->advance_to(clock_now);
  ASSERT_EQ(files.save(*history), 0);
  StateLoadResult result;
  EXPECT_TRUE(taken_up(history->current_minute(), result) == encode_history_state(*history));
}

// The state file of version 2 held every bucket: it is taken as it is, a
// journal beside it left out, and the next save writes both anew.
TEST_F(StateFilesTest, FileOfVersionTwoIsTakenWithoutTheJournal) {
  run_until(kNow + 86400, nullptr);
  // Version 2 ended with the totals: no journal named after them.
  std::string version_two = encode_history_state(*history);
  version_two.resize(version_two.size() - 16);
  put_u32(version_two, 8, 2);
  put_u32(version_two, 12, static_cast<std::uint32_t>(version_two.size() - kHeaderSize));
  put_u32(version_two, 16, crc32(version_two, kHeaderSize));
  write_file(path, version_two);
  write_file(journal, "left from another run");
  const std::time_t now = history->current_minute();
  auto taken = std::make_unique<ReceptionHistory>(position, now);
  StateFiles files(path, journal);
  const StateLoadResult result = files.load(*taken, now);
  EXPECT_EQ(result.outcome, StateLoad::loaded);
  EXPECT_EQ(result.journal.refused, nullptr);
  EXPECT_TRUE(encode_history_state(*taken) == encode_history_state(*history));
  ASSERT_EQ(files.save(*taken), 0);
  EXPECT_EQ(read_text(path)[8], static_cast<char>(kStateVersion));
  StateLoadResult again;
  EXPECT_TRUE(taken_up(history->current_minute(), again) == encode_history_state(*history));
}

// What each flush was given, by the name of what the descriptor is open on.
std::vector<std::string> flushed;
int record_flush(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  flushed.push_back(length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length)));
  return fsync(fd) == 0 ? 0 : errno;
}

// Ten minutes on, a save is appended to the journal and flushed; a day on,
// the journal is rewritten (flushed before its rename, the directory after)
// before the state file naming it is replaced the same way.
TEST_F(StateFilesTest, SavesAreOnTheDiskInTheirOrder) {
  StateFiles files(path, journal, record_flush);
  run_until(kNow + 3600, &files);
  ASSERT_EQ(files.save(*history), 0);
  const auto is_temporary_of = [](const std::string& name, const std::string& of) {
    return name.size() == of.size() + 7 && name.compare(0, of.size() + 1, of + ".") == 0;
  };
  struct Case {
    const char* name;
    std::time_t run_for;
    bool rewritten;
  };
  const Case cases[] = {{"ten minutes", 600, false}, {"into the next day", 86400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_until(clock_now + c.run_for - 600, c.rewritten ? nullptr : &files);
    flushed.clear();
    clock_now += 600 - clock_now % 600;
    history->account(totals, clock_now);
    ASSERT_EQ(files.save(*history), 0);
    if (!c.rewritten) {
      EXPECT_EQ(flushed, std::vector<std::string>{journal}) << "appended and flushed in place";
      continue;
    }
    ASSERT_EQ(flushed.size(), 4u);
    EXPECT_TRUE(is_temporary_of(flushed[0], journal)) << flushed[0];
    EXPECT_EQ(flushed[1], dir);
    EXPECT_TRUE(is_temporary_of(flushed[2], path)) << flushed[2];
    EXPECT_EQ(flushed[3], dir);
  }
}

}  // namespace
}  // namespace bv::test
