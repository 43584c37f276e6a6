#include "report/station_health.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error_text.h"
#include "support/fake_clock.h"

namespace bv {
namespace {

using test::FakeClock;

// A station that is well in every part.
HealthFacts well() {
  HealthFacts facts;
  facts.input = "/dev/ttyUSB0";
  facts.input_state = "open";
  facts.any_valid_sentence = true;
  facts.any_bytes = true;
  facts.upload_result = "complete";
  facts.upload_words = "complete";
  facts.upload_destination = "127.0.0.1:80";
  facts.upload_stations = 3;
  return facts;
}

const HealthPart* find_part(const StationHealth& health, const std::string& part) {
  for (int i = 0; i < health.part_count(); ++i) {
    if (part == health.part(i).part) return &health.part(i);
  }
  return nullptr;
}

struct Judged {
  FakeClock clock;
  StationHealth health{clock.monotonic_ms(), clock.now()};
  void at(const HealthFacts& facts, int seconds_after_start) {
    clock.advance_seconds(seconds_after_start);
    health.judge(facts, clock.monotonic_ms(), clock.now());
  }
};

struct ReceiverCase {
  const char* what;
  const char* state;
  InputQuiet quiet;
  bool any_valid_sentence;
  bool any_bytes;
  int seconds;
  HealthLevel level;
  const char* reason;
};

TEST(StationHealth, JudgesTheReceiverByItsStateAndTheReceiverWatch) {
  const ReceiverCase cases[] = {
      {"3 s after start, nothing yet", "open", InputQuiet::none, false, false, 3,
       HealthLevel::starting, "starting"},
      {"bytes without a sentence within the start", "open", InputQuiet::none, false, true, 29,
       HealthLevel::starting, "starting"},
      {"sentences within the start", "open", InputQuiet::none, true, true, 10,
       HealthLevel::starting, "starting, receiving"},
      {"open, silent, after the start", "open", InputQuiet::none, false, false, 31,
       HealthLevel::ok, "open, nothing received yet"},
      {"bytes but never a valid sentence, after the start", "open", InputQuiet::none, false,
       true, 31, HealthLevel::bad,
       "bytes but no valid sentence since start - check the line speed (--baud)"},
      {"receiving", "open", InputQuiet::none, true, true, 31, HealthLevel::ok, "receiving"},
      {"bytes without a valid sentence since the last", "open", InputQuiet::no_sentence, true,
       true, 130, HealthLevel::bad,
       "bytes but no valid sentence for 2 minutes - check the line speed"},
      {"nothing at all", "open", InputQuiet::no_data, true, true, 600, HealthLevel::bad,
       "no data for 10 minutes"},
      {"lost", "lost", InputQuiet::none, true, true, 5, HealthLevel::bad,
       "lost, being reopened"},
      {"waiting at start", "waiting", InputQuiet::none, false, false, 5, HealthLevel::starting,
       "waiting for the device"},
      {"still waiting", "waiting", InputQuiet::none, false, false, 31, HealthLevel::bad,
       "waiting for the device"},
  };
  for (const ReceiverCase& c : cases) {
    SCOPED_TRACE(c.what);
    HealthFacts facts = well();
    facts.input_state = c.state;
    facts.input_quiet = c.quiet;
    facts.any_valid_sentence = c.any_valid_sentence;
    facts.any_bytes = c.any_bytes;
    Judged judged;
    judged.at(facts, c.seconds);
    const HealthPart* receiver = find_part(judged.health, "receiver");
    ASSERT_NE(nullptr, receiver);
    EXPECT_EQ(c.level, receiver->level);
    EXPECT_EQ(0u, std::string(receiver->reason).find(c.reason)) << receiver->reason;
    EXPECT_STREQ("/dev/ttyUSB0", receiver->name);
  }
}

TEST(StationHealth, AReopenedReceiverIsStartingForThirtySeconds) {
  Judged judged;
  HealthFacts facts = well();
  facts.input_state = "lost";
  judged.at(facts, 60);
  EXPECT_EQ(HealthLevel::bad, find_part(judged.health, "receiver")->level);
  facts.input_state = "open";
  judged.at(facts, 10);
  EXPECT_EQ(HealthLevel::starting, find_part(judged.health, "receiver")->level);
  EXPECT_STREQ("reopened, starting, receiving", find_part(judged.health, "receiver")->reason);
  judged.at(facts, 25);
  EXPECT_EQ(HealthLevel::starting, find_part(judged.health, "receiver")->level);
  judged.at(facts, 5);
  EXPECT_EQ(HealthLevel::ok, find_part(judged.health, "receiver")->level);
}

struct UploadCase {
  const char* result;
  const char* words;
  int seconds;
  HealthLevel level;
  const char* reason;
  int stations = 3;
};

TEST(StationHealth, JudgesTheUploadByItsLastCycleInTheConsolesWords) {
  const UploadCase cases[] = {
      {nullptr, nullptr, 3, HealthLevel::starting, "the first upload falls due a minute after start"},
      {nullptr, nullptr, 119, HealthLevel::starting, "the first upload falls due a minute after start"},
      {nullptr, nullptr, 121, HealthLevel::bad, "no upload yet, though one was due"},
      {"complete", "complete", 61, HealthLevel::ok, "complete, 3 stations"},
      {"complete", "complete", 61, HealthLevel::ok, "complete, 1 station", 1},
      {"nothing to send", "nothing to send", 61, HealthLevel::ok, "nothing to send"},
      {"failed", "cannot connect : Connection refused", 61, HealthLevel::bad,
       "cannot connect : Connection refused"},
      {"rejected", "rejected : HTTP 500 Internal Server Error", 61, HealthLevel::bad,
       "rejected : HTTP 500 Internal Server Error"},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    HealthFacts facts = well();
    facts.upload_result = c.result;
    facts.upload_words = c.words;
    facts.upload_stations = c.stations;
    Judged judged;
    judged.at(facts, c.seconds);
    const HealthPart* upload = find_part(judged.health, "upload");
    ASSERT_NE(nullptr, upload);
    EXPECT_EQ(c.level, upload->level);
    EXPECT_STREQ(c.reason, upload->reason);
    EXPECT_STREQ("127.0.0.1:80", upload->name);
  }
}

struct DestinationCase {
  const char* state;
  int last_error;
  int seconds;
  HealthLevel level;
  const char* reason;
};

TEST(StationHealth, JudgesADestinationByItsStateNow) {
  const DestinationCase cases[] = {
      {"up", 0, 31, HealthLevel::ok, "up"},
      {"unresolved", 0, 3, HealthLevel::starting, "name not resolved yet"},
      {"connecting", 0, 3, HealthLevel::starting, "connecting"},
      {"connecting", 0, 31, HealthLevel::warn, "connecting"},
      {"unresolved", kLookupErrorBase + 2, 31, HealthLevel::bad, "name not resolved: "},
      {"down", 111, 31, HealthLevel::bad, "down: Connection refused"},
      {"refused", 111, 31, HealthLevel::bad, "refused: Connection refused"},
  };
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " after " + std::to_string(c.seconds) + " s");
    HealthFacts facts = well();
    facts.forward[0] = {"udp://nowhere.invalid:10110", c.state, {}, -1, c.last_error, 0};
    facts.forward_count = 1;
    Judged judged;
    judged.at(facts, c.seconds);
    const HealthPart* destination = find_part(judged.health, "forward");
    ASSERT_NE(nullptr, destination);
    EXPECT_EQ(c.level, destination->level);
    EXPECT_EQ(0u, std::string(destination->reason).find(c.reason)) << destination->reason;
  }
}

TEST(StationHealth, DropsCountForTenMinutesNotSinceStartUp) {
  Judged judged;
  HealthFacts facts = well();
  facts.forward[0] = {"tcp://127.0.0.1:10110", "up", {100, 0, 0}, -1, 0, 0};
  facts.forward[1] = {"tcp://127.0.0.1:10111", "listening", {100, 0, 0}, 2, 0, 0};
  facts.forward_count = 2;
  judged.at(facts, 40);
  EXPECT_EQ(HealthLevel::ok, judged.health.part(2).level);
  EXPECT_EQ(HealthLevel::ok, judged.health.part(3).level);
  EXPECT_STREQ("2 clients", judged.health.part(3).reason);
  // Seven dropped now: each part warns while they are recent.
  facts.forward[0].counters.dropped = 7;
  facts.forward[1].counters.dropped = 7;
  judged.at(facts, 10);
  EXPECT_EQ(HealthLevel::warn, judged.health.part(2).level);
  EXPECT_STREQ("up; 7 dropped in the last 10 minutes", judged.health.part(2).reason);
  EXPECT_STREQ("2 clients; 7 dropped in the last 10 minutes", judged.health.part(3).reason);
  for (int minute = 1; minute <= 9; ++minute) {
    judged.at(facts, 60);
    EXPECT_EQ(HealthLevel::warn, judged.health.part(2).level) << minute << " min later";
  }
  // Judged only now and then: the old drops age out all the same.
  judged.at(facts, 5 * 60);
  EXPECT_EQ(HealthLevel::ok, judged.health.part(2).level);
  EXPECT_EQ(HealthLevel::ok, judged.health.part(3).level);
  EXPECT_EQ(HealthLevel::ok, judged.health.level());
}

TEST(RecentCount, KeepsTheCountAsItStoodTenMinutesAgo) {
  RecentCount count;
  count.note(5, 100);
  EXPECT_EQ(0u, count.recent(5));
  count.note(8, 100);
  EXPECT_EQ(3u, count.recent(8));
  count.note(8, 110);
  EXPECT_EQ(3u, count.recent(8));  // the minute 100 mark is the oldest kept
  count.note(8, 111);
  EXPECT_EQ(0u, count.recent(8));
  // A long gap: what came during it is recent.
  count.note(20, 500);
  EXPECT_EQ(12u, count.recent(20));
}

struct PositionCase {
  bool history_kept;
  bool known;
  int seconds;
  bool present;
  HealthLevel level;
};

TEST(StationHealth, JudgesPositionAndReceptionWhenTheHistoryIsKept) {
  const PositionCase cases[] = {
      {false, false, 31, false, HealthLevel::ok},  {false, true, 31, true, HealthLevel::ok},
      {true, false, 3, true, HealthLevel::ok},     {true, false, 31, true, HealthLevel::ok},
      {true, true, 31, true, HealthLevel::ok},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.history_kept) + std::to_string(c.known) + " " +
                 std::to_string(c.seconds));
    HealthFacts facts = well();
    facts.history_kept = c.history_kept;
    facts.position_known = c.known;
    facts.position_source = "option";
    Judged judged;
    judged.at(facts, c.seconds);
    const HealthPart* position = find_part(judged.health, "position");
    ASSERT_EQ(c.present, position != nullptr);
    if (position != nullptr) {
      EXPECT_EQ(c.level, position->level);
    }
    EXPECT_EQ(c.history_kept, find_part(judged.health, "reception") != nullptr);
  }
  HealthFacts fading = well();
  fading.history_kept = true;
  fading.position_known = true;
  fading.fading = true;
  fading.fading_percent = 40;
  fading.fading_hours = 3;
  Judged judged;
  judged.at(fading, 31);
  EXPECT_EQ(HealthLevel::warn, find_part(judged.health, "reception")->level);
  EXPECT_STREQ("fading: 40% of the usual for this hour, 3 hours in a row",
               find_part(judged.health, "reception")->reason);
  EXPECT_EQ(HealthLevel::warn, judged.health.level());
  EXPECT_STREQ("reception: fading: 40% of the usual for this hour, 3 hours in a row",
               judged.health.reason());
}

struct VerdictCase {
  const char* upload_result;  // null: none yet
  const char* input_state;
  int seconds;
  HealthLevel level;
  const char* reason;
};

TEST(StationHealth, TheWorstPartWinsAndStartingCountsAsFine) {
  const VerdictCase cases[] = {
      {"complete", "open", 31, HealthLevel::ok, "every part ok"},
      {nullptr, "open", 3, HealthLevel::starting,
       "receiver /dev/ttyUSB0: starting, receiving; upload 127.0.0.1:80: the first upload falls due a minute "
       "after start"},
      {nullptr, "open", 31, HealthLevel::starting,
       "upload 127.0.0.1:80: the first upload falls due a minute after start"},
      {"failed", "lost", 31, HealthLevel::bad,
       "receiver /dev/ttyUSB0: lost, being reopened; upload 127.0.0.1:80: cannot connect : "
       "Connection refused"},
      {"failed", "open", 3, HealthLevel::bad, "upload 127.0.0.1:80: cannot connect : Connection refused"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.reason);
    HealthFacts facts = well();
    facts.upload_result = c.upload_result;
    facts.upload_words = c.upload_result != nullptr ? "cannot connect : Connection refused" : nullptr;
    if (c.upload_result != nullptr && std::string(c.upload_result) == "complete") {
      facts.upload_words = "complete";
    }
    facts.input_state = c.input_state;
    Judged judged;
    judged.at(facts, c.seconds);
    EXPECT_EQ(c.level, judged.health.level());
    EXPECT_STREQ(c.reason, judged.health.reason());
  }
}

TEST(StationHealth, SinceIsWhenTheLevelLastChanged) {
  Judged judged;
  const std::time_t started = judged.clock.now();
  HealthFacts facts = well();
  judged.at(facts, 3);
  EXPECT_EQ(started + 3, find_part(judged.health, "receiver")->since);
  EXPECT_EQ(started + 3, judged.health.since());
  judged.at(facts, 30);  // 33 s: started, now ok
  EXPECT_EQ(started + 33, find_part(judged.health, "receiver")->since);
  EXPECT_EQ(started + 3, find_part(judged.health, "upload")->since);  // ok all along
  judged.at(facts, 100);  // same level: the same since, whatever the reason says
  EXPECT_EQ(started + 33, find_part(judged.health, "receiver")->since);
  facts.input_quiet = InputQuiet::no_sentence;
  judged.at(facts, 10);
  EXPECT_EQ(HealthLevel::bad, judged.health.level());
  EXPECT_EQ(started + 143, judged.health.since());
  EXPECT_EQ(started + 143, find_part(judged.health, "receiver")->since);
}

}  // namespace
}  // namespace bv
