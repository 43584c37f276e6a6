#include "vessels/test_vessel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_clock.h"

namespace bv::test {
namespace {

void expect_test_vessel(const VesselRecord& row, std::time_t now) {
  EXPECT_EQ(kTestVesselMmsi, row.mmsi);
  EXPECT_STREQ("VENK ALGARVE        ", row.name);
  EXPECT_EQ(static_cast<std::size_t>(kNameLength), std::strlen(row.name));
  EXPECT_STREQ("NOCALL ", row.call_sign);
  EXPECT_EQ(3719500, row.latitude);
  EXPECT_EQ(-860000, row.longitude);
  EXPECT_EQ(static_cast<std::int32_t>(now), row.last_heard);
}

TEST(TestVessel, PlacedInRowZeroOfTheEmptyTable) {
  FakeClock clock;
  Vessels vessels(clock);
  place_test_vessel(vessels, clock);
  expect_test_vessel(vessels.VesselTable[0], clock.now());
  EXPECT_EQ(0, vessels.VesselTable[1].mmsi);
}

TEST(TestVessel, EachPlacementStampsTheCurrentTime) {
  FakeClock clock;
  Vessels vessels(clock);
  place_test_vessel(vessels, clock);
  clock.advance_seconds(42);
  place_test_vessel(vessels, clock);
  expect_test_vessel(vessels.VesselTable[0], clock.now());
  EXPECT_EQ(0, vessels.VesselTable[1].mmsi);
}

TEST(TestVessel, FreshnessStampsItsRowWithTheWallClockAlone) {
  FakeClock clock;
  Vessels vessels(clock);
  place_test_vessel(vessels, clock);
  vessels.VesselTable[1].mmsi = 234567890;
  vessels.set_heard_time(1, 1000);
  TestVesselFreshness freshness(vessels, 0, clock);
  clock.set_wall(clock.now() - 7200);  // the stamp follows the wall clock, wherever it is
  freshness.run_task(clock.monotonic_ms());
  EXPECT_EQ(static_cast<std::int32_t>(clock.now()), vessels.VesselTable[0].last_heard);
  EXPECT_EQ(1000, vessels.VesselTable[1].last_heard);
}

}  // namespace
}  // namespace bv::test
