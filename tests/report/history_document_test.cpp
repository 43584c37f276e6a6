// The history document built from the one before is, byte for byte, the one
// built afresh: over days of simulated minutes on a fake clock, with gaps,
// midnights, ranges confirmed in the hour before, and the wall clock set back.
#include <gtest/gtest.h>

#include <memory>

#include "ais/decoded_message.h"
#include "report/history_report.h"
#include "report/public_view.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/seeded_random.h"

namespace bv::test {
namespace {

// 2023-11-15 00:00:00 UTC, a midnight.
constexpr std::time_t kMidnight = 1700006400;
constexpr GeoPoint kStation{5000000, 100000};  // 50 N, 1 E

struct HistoryRig {
  CapturedOutput out;
  Console console{out.file(), out.file(), {}};
  StationPosition position{console};
  FakeClock clock{kMidnight - 86400 + 1800};
  std::unique_ptr<ReceptionHistory> history;
  RunningTotals totals;

  HistoryRig() {
    position.set_from_option(kStation);
    history = std::make_unique<ReceptionHistory>(position, clock.now());
  }

  // A class A position report from mmsi, north-east of the station.
  void hear(int mmsi, int offset) {
    DecodedMessage message;
    message.type = 1;
    message.mmsi = mmsi;
    message.decoded = true;
    message.complete = true;
    message.has_position = true;
    message.latitude = kStation.latitude + offset;
    message.longitude = kStation.longitude + offset;
    ++totals[Counter::sentences];
    ++totals[message_type_counter(1)];
    history->after_message(message, clock.now());
  }
  void account() { history->account(totals, clock.now()); }

  std::string fresh() {
    return format_history_document(*history, position, "2.3", clock.now());
  }
};

TEST(HistoryDocumentBuilder, EqualsTheFreshBuildOverDaysGapsAndAClockSetBack) {
  HistoryRig rig;
  SeededRandom random(20240101);
  HistoryDocumentBuilder builder;
  HistoryDocumentBuilder public_builder;
  int builds = 0;
  const auto same_as_fresh = [&] {
    const std::string fresh = rig.fresh();
    if (builds % 40 == 0) {
      EXPECT_EQ(public_builder.build(*rig.history, rig.position, "2.3", rig.clock.now(), true),
                public_history_document(fresh))
          << "build " << builds;
    }
    ++builds;
    return builder.build(*rig.history, rig.position, "2.3", rig.clock.now()) == fresh;
  };
  bool stepped_back = false;
  int late_ranges = 0;
  // Just under three days: two midnights, then the clock back over the last.
  while (rig.clock.now() < kMidnight + 2 * 86400 + 3 * 3600) {
    const int choice = random.between(0, 99);
    if (choice < 3) {
      rig.clock.advance_seconds(random.between(2, 5) * 3600);  // the program not running
    } else if (choice < 7) {
      // A report just before the hour, built once the hour has closed, then
      // the report that confirms it: the range goes into the closed hour.
      const std::time_t hour_end = (rig.clock.now() / 3600 + 1) * 3600;
      rig.clock.advance_seconds(hour_end - 10 - rig.clock.now());
      rig.hear(244000000 + choice, 30000 + choice * 1000);
      rig.clock.advance_seconds(15);
      rig.account();
      ASSERT_TRUE(same_as_fresh()) << "build " << builds << " at " << rig.clock.now();
      rig.clock.advance_seconds(20);
      rig.hear(244000000 + choice, 30000 + choice * 1000 + 10);
      const HourBucket* closed = rig.history->hour_bucket(hour_end - 3600);
      if (closed != nullptr && closed->range_nm_max > 0) ++late_ranges;
    } else {
      rig.clock.advance_seconds(random.between(20, 1800));
    }
    for (int i = random.between(0, 8); i > 0; --i) {
      rig.hear(211000000 + random.between(0, 400), random.between(-9000, 9000));
    }
    rig.totals[Counter::dropped_checksum] += static_cast<std::uint64_t>(random.between(0, 3));
    rig.totals[Counter::uploads_ok] += static_cast<std::uint64_t>(random.between(0, 1));
    rig.account();
    if (!stepped_back && rig.clock.now() >= kMidnight + 2 * 86400 + 3600) {
      // Set back over midnight, past the tolerance of a step.
      rig.clock.set_wall(rig.clock.now() - 3 * 3600);
      rig.account();
      stepped_back = true;
    }
    ASSERT_TRUE(same_as_fresh()) << "build " << builds << " at " << rig.clock.now();
  }
  EXPECT_TRUE(stepped_back);
  EXPECT_GT(builds, 100);
  EXPECT_GT(late_ranges, 0) << "no range went into a closed hour";
}

// A builder that has written the document for a position not yet known
// writes the hours' range column again once it is.
TEST(HistoryDocumentBuilder, PositionLearntLaterRewritesTheRangeColumn) {
  HistoryRig rig;
  StationPosition unknown{rig.console};
  ReceptionHistory history(unknown, rig.clock.now());
  HistoryDocumentBuilder builder;
  RunningTotals totals;
  for (int step = 0; step < 5; ++step) {
    rig.clock.advance_seconds(3600);
    totals[Counter::sentences] += 10;
    history.account(totals, rig.clock.now());
    EXPECT_EQ(builder.build(history, unknown, "2.3", rig.clock.now()),
              format_history_document(history, unknown, "2.3", rig.clock.now()));
  }
  unknown.set_from_option(kStation);
  EXPECT_EQ(builder.build(history, unknown, "2.3", rig.clock.now()),
            format_history_document(history, unknown, "2.3", rig.clock.now()));
  EXPECT_EQ(builder.build(history, unknown, "2.3", rig.clock.now(), true),
            public_history_document(format_history_document(history, unknown, "2.3", rig.clock.now())));
}

}  // namespace
}  // namespace bv::test
