#include "vessels/mmsi_row_index.h"
#include "vessels/mmsi_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace bv {
namespace {

TEST(MmsiRowIndexTest, FindsWhatWasInsertedAndNothingElse) {
  MmsiRowIndex index;
  EXPECT_EQ(index.find(244000001), -1);
  index.insert(244000001, 7);
  index.insert(1, 0);
  index.insert(999999999, 99);
  EXPECT_EQ(index.find(244000001), 7);
  EXPECT_EQ(index.find(1), 0);
  EXPECT_EQ(index.find(999999999), 99);
  EXPECT_EQ(index.find(244000002), -1);
  index.erase(244000001);
  EXPECT_EQ(index.find(244000001), -1);
  EXPECT_EQ(index.find(999999999), 99);
  index.erase(123);  // not held: nothing changes
  EXPECT_EQ(index.find(1), 0);
  index.clear();
  EXPECT_EQ(index.find(1), -1);
  EXPECT_EQ(index.find(999999999), -1);
}

// A table's worth of stations coming and going, a quarter of them with home
// slots among the array's last eight, so probe runs crowd and wrap around its
// end: after every few changes every MMSI of the pool is found exactly when a
// plain map holds it, in the row the map gives.
TEST(MmsiRowIndexTest, AgreesWithAPlainMapOverManyChanges) {
  std::mt19937 rng(2718);
  MmsiRowIndex index;
  std::map<std::int32_t, int> held;
  std::vector<std::int32_t> pool;
  while (pool.size() < 400) {
    const auto mmsi = 1 + static_cast<std::int32_t>(rng() % 999999999);
    const bool near_the_end = (static_cast<std::uint32_t>(mmsi) * 2654435761u) >> 24 >= 248;
    if (near_the_end || pool.size() % 4 != 0) pool.push_back(mmsi);
  }
  int erasures = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::int32_t mmsi = pool[rng() % pool.size()];
    const auto it = held.find(mmsi);
    if (it != held.end()) {
      index.erase(mmsi);
      held.erase(it);
      ++erasures;
    } else if (held.size() < 100) {
      const int row = static_cast<int>(rng() % 100);
      index.insert(mmsi, row);
      held[mmsi] = row;
    }
    if (step % 7 == 0) {
      for (std::int32_t m : pool) {
        const auto h = held.find(m);
        ASSERT_EQ(index.find(m), h == held.end() ? -1 : h->second)
            << "step " << step << " mmsi " << m;
      }
    }
  }
  EXPECT_GT(erasures, 4000);
}

// The index sized at start-up, full to its entries, the same way: a roster
// of 4096 stations coming and going from a pool three times as large.
TEST(MmsiIndexTest, SizedAtStartUpAgreesWithAPlainMapWhenFull) {
  constexpr int kEntries = 4096;
  MmsiIndex index(kEntries);
  EXPECT_EQ(index.slot_count(), 2 * kEntries);
  EXPECT_EQ(MmsiIndex(100).slot_count(), 256);
  std::mt19937 rng(31415);
  std::map<std::int32_t, int> held;
  std::vector<std::int32_t> pool;
  while (pool.size() < 3 * kEntries) pool.push_back(1 + static_cast<std::int32_t>(rng() % 999999999));
  int erasures = 0;
  for (int step = 0; step < 200000; ++step) {
    const std::int32_t mmsi = pool[rng() % pool.size()];
    const auto it = held.find(mmsi);
    if (it != held.end()) {
      // Mostly kept while full, so probe runs grow long.
      if (held.size() < kEntries && rng() % 4 != 0) continue;
      index.erase(mmsi);
      held.erase(it);
      ++erasures;
    } else if (held.size() < kEntries) {
      const int row = static_cast<int>(rng() % kEntries);
      index.insert(mmsi, row);
      held[mmsi] = row;
    }
    if (step % 5000 == 0) {
      for (std::int32_t m : pool) {
        const auto h = held.find(m);
        ASSERT_EQ(index.find(m), h == held.end() ? -1 : h->second) << "step " << step;
      }
    }
  }
  EXPECT_GT(erasures, 10000);
  EXPECT_EQ(held.size(), static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace bv
