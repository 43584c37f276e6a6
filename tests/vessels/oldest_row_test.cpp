#include "vessels/oldest_row.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace bv {
namespace {

// The plain definition: the smallest time, the lowest row on ties.
int oldest_by_scan(const std::vector<std::int32_t>& times) {
  int row = 0;
  for (int r = 1; r < static_cast<int>(times.size()); ++r) {
    if (times[r] < times[row]) row = r;
  }
  return row;
}

TEST(OldestRowTest, CasesMatchAScan) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> times;  // for rows 0, 1, ...; the others stay 0
  };
  const Case cases[] = {
      {"all at 0", {}},
      {"first", {-5}},
      {"last", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"tie of two", {7, 3, 9, 3}},
      {"extremes", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
      {"all at the top", std::vector<std::int32_t>(100, INT32_MAX)},
      {"rising", {1, 2, 3, 4, 5}},
      {"falling", {5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OldestRow<100> oldest;
    std::vector<std::int32_t> times(100, 0);
    for (std::size_t r = 0; r < c.times.size(); ++r) {
      oldest.set(static_cast<int>(r), c.times[r]);
      times[r] = c.times[r];
    }
    EXPECT_EQ(oldest.oldest(), oldest_by_scan(times));
    for (int r = 0; r < 100; ++r) ASSERT_EQ(oldest.time(r), times[r]) << "row " << r;
  }
}

// Random changes, many of them ties and repeats, over sizes at and between
// powers of two; after each, the same row as a scan; reset starts over.
TEST(OldestRowTest, RandomChangesMatchAScan) {
  std::mt19937 rng(91);
  auto check = [&rng](auto oldest, int rows) {
    std::vector<std::int32_t> times(static_cast<std::size_t>(rows), 0);
    for (int step = 0; step < 5000; ++step) {
      if (step == 2500) {
        oldest.reset();
        times.assign(times.size(), 0);
      }
      const int row = static_cast<int>(rng() % static_cast<unsigned>(rows));
      const std::int32_t pool[] = {0, 1, 2, 1700000000, INT32_MAX, INT32_MIN,
                                   static_cast<std::int32_t>(rng() % 50)};
      const std::int32_t time = pool[rng() % 7];
      oldest.set(row, time);
      times[static_cast<std::size_t>(row)] = time;
      ASSERT_EQ(oldest.oldest(), oldest_by_scan(times)) << "rows " << rows << " step " << step;
    }
  };
  check(OldestRow<1>{}, 1);
  check(OldestRow<2>{}, 2);
  check(OldestRow<3>{}, 3);
  check(OldestRow<64>{}, 64);
  check(OldestRow<100>{}, 100);
}

}  // namespace
}  // namespace bv
