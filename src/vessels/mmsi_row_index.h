#pragma once
// Which table row holds an MMSI: open addressing over a fixed array, so a
// lookup reads a slot or two instead of every row, and nothing allocates.
#include <array>
#include <cstdint>

namespace bv {

class MmsiRowIndex {
 public:
  // More than twice the table's 100 rows, so probes stay short.
  static constexpr int kSlots = 256;

  // The row holding mmsi (1 and up), or -1.
  int find(std::int32_t mmsi) const {
    for (int i = home(mmsi);; i = next(i)) {
      if (slots_[i].mmsi == mmsi) return slots_[i].row;
      if (slots_[i].mmsi == 0) return -1;
    }
  }
  // Requires mmsi (1 and up) not held and fewer than kSlots held.
  void insert(std::int32_t mmsi, int row) {
    int i = home(mmsi);
    while (slots_[i].mmsi != 0) i = next(i);
    slots_[i] = {mmsi, static_cast<std::int16_t>(row)};
  }
  // Removes mmsi when held. Later members of its probe run move back into
  // the gap, so every lookup still ends at the first empty slot.
  void erase(std::int32_t mmsi) {
    int gap = home(mmsi);
    while (slots_[gap].mmsi != mmsi) {
      if (slots_[gap].mmsi == 0) return;
      gap = next(gap);
    }
    for (int i = next(gap); slots_[i].mmsi != 0; i = next(i)) {
      // A member may fill the gap only when the gap lies on its way from its
      // home slot to where it sits.
      const int from_home = (i - home(slots_[i].mmsi)) & (kSlots - 1);
      const int from_gap = (i - gap) & (kSlots - 1);
      if (from_home >= from_gap) {
        slots_[gap] = slots_[i];
        gap = i;
      }
    }
    slots_[gap] = {};
  }
  void clear() { slots_.fill({}); }

 private:
  struct Slot {
    std::int32_t mmsi = 0;  // 0: empty
    std::int16_t row = 0;
  };
  static int home(std::int32_t mmsi) {
    return static_cast<int>((static_cast<std::uint32_t>(mmsi) * 2654435761u) >> 24);
  }
  static int next(int i) { return (i + 1) & (kSlots - 1); }

  std::array<Slot, kSlots> slots_{};
};

}  // namespace bv
