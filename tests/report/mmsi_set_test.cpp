#include "report/mmsi_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace bv {
namespace {

std::set<std::uint32_t> members(const MmsiSet& set) {
  std::set<std::uint32_t> seen;
  set.for_each([&](std::uint32_t mmsi) { seen.insert(mmsi); });
  return seen;
}

TEST(MmsiSetTest, NewSetIsEmptyAndTakesUpToItsLimit) {
  MmsiSet set(4);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(members(set).empty());
  EXPECT_FALSE(set.insert(0));
  EXPECT_TRUE(set.insert(244000001));
  EXPECT_FALSE(set.insert(244000001));
  for (std::uint32_t m : {2u, 3u, 4u}) EXPECT_TRUE(set.insert(m));
  EXPECT_FALSE(set.insert(5));
  EXPECT_FALSE(set.insert(5));
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.overflow(), 2u);
  EXPECT_FALSE(set.contains(5));
  EXPECT_EQ(members(set), (std::set<std::uint32_t>{2, 3, 4, 244000001}));
}

// Clearing an empty set, a used one and a full one, over and over: each time
// the set holds nothing, its counts start again, and what was in it before
// is not found.
TEST(MmsiSetTest, ClearEmptiesEveryTime) {
  std::mt19937 rng(99);
  MmsiSet set(64);
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(members(set).empty());
  for (int round = 0; round < 50; ++round) {
    const int count = static_cast<int>(rng() % 80);
    std::vector<std::uint32_t> added;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t mmsi = 1 + rng() % 999999999;
      if (set.insert(mmsi)) added.push_back(mmsi);
    }
    EXPECT_EQ(members(set).size(), added.size());
    set.clear();
    ASSERT_EQ(set.size(), 0u);
    ASSERT_EQ(set.overflow(), 0u);
    ASSERT_TRUE(members(set).empty()) << "round " << round;
    for (std::uint32_t mmsi : added) ASSERT_FALSE(set.contains(mmsi));
  }
}

}  // namespace
}  // namespace bv
