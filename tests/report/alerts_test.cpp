#include "report/alerts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace bv {
namespace {

using test::FakeClock;

HealthPart part_at(const char* part, const char* name, HealthLevel level, const char* reason,
                   std::time_t since) {
  HealthPart entry;
  entry.part = part;
  entry.name = name;
  entry.level = level;
  std::snprintf(entry.reason, sizeof entry.reason, "%s", reason);
  entry.since = since;
  return entry;
}

// A planner on a fake clock, and what it delivered, each run finished at once.
struct Planned {
  FakeClock clock;
  AlertPlanner planner;
  std::vector<std::string> delivered;

  explicit Planned(AlertLimits limits = {}) : planner(limits) {}

  void see(const char* part, HealthLevel level, const char* reason = "why",
           const char* name = nullptr) {
    const HealthPart entry = part_at(part, name, level, reason, clock.now());
    planner.observe(&entry, 1);
  }
  // Delivers everything due now; returns how many went.
  int deliver_due() {
    int count = 0;
    while (const Alert* alert = planner.start_next(clock.monotonic_ms())) {
      delivered.push_back(std::string(alert->part) + (alert->name[0] ? " " : "") + alert->name +
                          " " + health_level_name(alert->previous) + ">" +
                          health_level_name(alert->level));
      planner.finished();
      ++count;
    }
    return count;
  }
  void pass_seconds(int seconds) { clock.advance_seconds(seconds); }
};

TEST(AlertPlanner, TellsEachChangeOfLevelButNotTheStartUpNorStarting) {
  struct Case {
    const char* what;
    std::vector<HealthLevel> levels;  // seen one a minute
    std::vector<std::string> expected;
  };
  using L = HealthLevel;
  const Case cases[] = {
      {"start-up into ok", {L::starting, L::ok, L::ok}, {}},
      {"start-up into bad", {L::starting, L::bad}, {"receiver starting>bad"}},
      {"lost, reopened, back",
       {L::starting, L::ok, L::bad, L::starting, L::ok},
       {"receiver starting>bad", "receiver bad>ok"}},
      {"ok, warn, bad, ok",
       {L::ok, L::warn, L::bad, L::ok},
       {"receiver starting>warn", "receiver warn>bad", "receiver bad>ok"}},
      {"the same level again", {L::ok, L::bad, L::bad, L::bad}, {"receiver starting>bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Planned planned;
    for (HealthLevel level : c.levels) {
      planned.see("receiver", level);
      planned.deliver_due();
      planned.pass_seconds(60);
    }
    EXPECT_EQ(c.expected, planned.delivered);
  }
}

TEST(AlertPlanner, CarriesTheLatestReasonAndTheTimeThePartChanged) {
  Planned planned;
  planned.see("upload", HealthLevel::ok, "complete, 3 stations", "127.0.0.1:80");
  const std::time_t changed = planned.clock.now() + 5;
  planned.clock.advance_seconds(5);
  planned.see("upload", HealthLevel::bad, "failed: refused", "127.0.0.1:80");
  planned.clock.advance_seconds(1);
  planned.see("upload", HealthLevel::bad, "failed: timed out", "127.0.0.1:80");
  // The judge keeps the since of an unchanged level.
  HealthPart later = part_at("upload", "127.0.0.1:80", HealthLevel::bad, "failed: timed out", changed);
  planned.planner.observe(&later, 1);
  const Alert* alert = planned.planner.start_next(planned.clock.monotonic_ms());
  ASSERT_NE(nullptr, alert);
  EXPECT_STREQ("upload", alert->part);
  EXPECT_STREQ("127.0.0.1:80", alert->name);
  EXPECT_EQ(HealthLevel::bad, alert->level);
  EXPECT_EQ(HealthLevel::starting, alert->previous);
  EXPECT_STREQ("failed: timed out", alert->reason);
  EXPECT_EQ(changed, alert->time);
}

TEST(AlertPlanner, OneRunAtATimeTheLatestLevelOfEachPartWinsInTheOrderTheyChanged) {
  Planned planned;
  for (const char* part : {"receiver", "upload", "reception"}) planned.see(part, HealthLevel::ok);
  planned.see("receiver", HealthLevel::bad);
  const Alert* first = planned.planner.start_next(planned.clock.monotonic_ms());
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("receiver", first->part);
  // While it runs: the upload fails, reception fades, the upload comes back
  // and fails again; the receiver comes back and is lost again.
  planned.pass_seconds(1);
  planned.see("upload", HealthLevel::bad, "refused");
  planned.see("reception", HealthLevel::warn);
  planned.see("upload", HealthLevel::ok);
  planned.see("upload", HealthLevel::bad, "timed out");
  planned.see("receiver", HealthLevel::ok);
  planned.see("receiver", HealthLevel::bad);
  EXPECT_EQ(nullptr, planned.planner.start_next(planned.clock.monotonic_ms()));
  EXPECT_EQ(2, planned.planner.waiting());
  planned.planner.finished();

  EXPECT_EQ(2, planned.deliver_due());
  EXPECT_EQ((std::vector<std::string>{"reception starting>warn", "upload starting>bad"}),
            planned.delivered);
  EXPECT_EQ(0, planned.planner.waiting());
}

// The position moving leaves its level ok: announced, it is told once, and
// the judge's unchanged verdicts do not take it back while it waits.
TEST(AlertPlanner, AnAnnouncementIsToldOnceWhateverTheLevel) {
  Planned planned;
  planned.see("position", HealthLevel::ok, "from receiver GPS sentence");
  planned.see("receiver", HealthLevel::ok);
  planned.see("receiver", HealthLevel::bad);
  const Alert* running = planned.planner.start_next(planned.clock.monotonic_ms());
  ASSERT_NE(nullptr, running);
  const HealthPart moved =
      part_at("position", nullptr, HealthLevel::ok, "moved to 54.60000N 8.30000E", planned.clock.now());
  planned.planner.announce(moved);
  planned.see("position", HealthLevel::ok, "from receiver GPS sentence");
  EXPECT_EQ(1, planned.planner.waiting());
  planned.planner.finished();
  const Alert* told = planned.planner.start_next(planned.clock.monotonic_ms());
  ASSERT_NE(nullptr, told);
  EXPECT_STREQ("position", told->part);
  EXPECT_EQ(HealthLevel::ok, told->level);
  EXPECT_STREQ("moved to 54.60000N 8.30000E", told->reason);
  planned.planner.finished();
  planned.pass_seconds(120);
  planned.see("position", HealthLevel::ok, "from receiver GPS sentence");
  EXPECT_EQ(0, planned.deliver_due()) << "told once";
  // A second move a minute later is told too.
  planned.planner.announce(moved);
  EXPECT_EQ(1, planned.deliver_due());
}

TEST(AlertPlanner, AChangeTakenBackWhileWaitingIsDropped) {
  Planned planned;
  planned.see("forward", HealthLevel::ok, "up", "tcp://a:1");
  planned.see("forward", HealthLevel::bad, "down", "tcp://a:1");
  planned.see("forward", HealthLevel::ok, "up", "tcp://a:1");
  EXPECT_EQ(0, planned.planner.waiting());
  EXPECT_EQ(0, planned.deliver_due());
}

TEST(AlertPlanner, AFlappingPartRunsAtMostOnceAMinuteAndEndsWithItsLatestLevel) {
  Planned planned;
  planned.see("forward", HealthLevel::ok, "up", "tcp://a:1");
  // Down and up every 10 s for five minutes.
  for (int i = 0; i < 30; ++i) {
    planned.see("forward", i % 2 == 0 ? HealthLevel::bad : HealthLevel::ok, "flap", "tcp://a:1");
    planned.deliver_due();
    planned.pass_seconds(10);
  }
  // The last seen was ok: once the minute has passed after the last run, the
  // station is told it is up, if it was last told it was down.
  planned.pass_seconds(60);
  planned.deliver_due();
  EXPECT_LE(planned.delivered.size(), 6u);
  ASSERT_FALSE(planned.delivered.empty());
  EXPECT_EQ("forward tcp://a:1 starting>bad", planned.delivered.front());
  EXPECT_EQ("forward tcp://a:1 bad>ok", planned.delivered.back());
}

TEST(AlertPlanner, APartWithinItsIntervalLetsTheOthersGoFirst) {
  Planned planned;
  planned.see("upload", HealthLevel::ok);
  planned.see("receiver", HealthLevel::ok);
  planned.see("upload", HealthLevel::bad);
  EXPECT_EQ(1, planned.deliver_due());
  planned.pass_seconds(5);
  planned.see("upload", HealthLevel::ok);     // waits out its minute...
  planned.see("receiver", HealthLevel::bad);  // ...this goes at once
  EXPECT_EQ(1, planned.deliver_due());
  EXPECT_EQ("receiver starting>bad", planned.delivered.back());
  planned.pass_seconds(54);
  EXPECT_EQ(0, planned.deliver_due());
  planned.pass_seconds(1);
  EXPECT_EQ(1, planned.deliver_due());
  EXPECT_EQ("upload bad>ok", planned.delivered.back());
}

TEST(AlertPlanner, AtMostTheBurstInAnyWindowOverAllParts) {
  Planned planned({.part_interval_ms = 0, .burst = 3, .burst_window_ms = 600 * 1000});
  const char* names[] = {"tcp://a:1", "tcp://b:1", "tcp://c:1", "tcp://d:1", "tcp://e:1"};
  for (const char* name : names) planned.see("forward", HealthLevel::ok, "up", name);
  for (const char* name : names) planned.see("forward", HealthLevel::bad, "down", name);
  EXPECT_EQ(3, planned.deliver_due());
  planned.pass_seconds(599);
  EXPECT_EQ(0, planned.deliver_due());
  EXPECT_EQ(2, planned.planner.waiting());
  planned.pass_seconds(1);
  EXPECT_EQ(2, planned.deliver_due());
  EXPECT_EQ("forward tcp://e:1 starting>bad", planned.delivered.back());
}

}  // namespace
}  // namespace bv
