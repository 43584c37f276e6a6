#pragma once
// Which of a fixed number of rows holds the smallest time, the lowest row on
// ties, kept up to date as times change: a knockout tree over the rows, so a
// change replays one match per level instead of a scan of every row.
#include <array>
#include <cstdint>

namespace bv {

template <int kRows>
class OldestRow {
 public:
  static_assert(kRows >= 1);

  // Every row at time 0.
  OldestRow() { reset(); }

  void reset() {
    times_.fill(0);
    for (int r = kRows; r < kLeaves; ++r) times_[r] = INT32_MAX;  // lose every match
    for (int r = 0; r < kLeaves; ++r) winners_[kLeaves + r] = r;
    replay_all();
  }
  // Row row's time becomes time.
  void set(int row, std::int32_t time) {
    if (times_[row] == time) return;
    times_[row] = time;
    for (int node = (kLeaves + row) / 2; node >= 1; node /= 2) replay(node);
  }
  // The row with the smallest time; of those with it, the lowest.
  int oldest() const { return winners_[1]; }
  std::int32_t time(int row) const { return times_[row]; }

 private:
  static constexpr int leaves_for(int rows) {
    int leaves = 1;
    while (leaves < rows) leaves *= 2;
    return leaves;
  }
  static constexpr int kLeaves = leaves_for(kRows);

  // The left child's rows all come before the right child's: a tie goes left.
  void replay(int node) {
    const int left = winners_[2 * node];
    const int right = winners_[2 * node + 1];
    winners_[node] = times_[right] < times_[left] ? right : left;
  }
  void replay_all() {
    for (int node = kLeaves - 1; node >= 1; --node) replay(node);
  }

  std::array<std::int32_t, kLeaves> times_{};
  // Node n's children are 2n and 2n + 1; node kLeaves + r is row r itself.
  std::array<int, 2 * kLeaves> winners_{};
};

}  // namespace bv
