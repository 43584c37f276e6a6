#pragma once
// Open addressing by MMSI over a power-of-two array of slots: a lookup reads a
// slot or two instead of every entry, and nothing allocates after the slots
// are there. The probing is shared by the table's fixed index
// (vessels/mmsi_row_index.h) and MmsiIndex below, whose slots are sized once
// at start-up.
#include <cstdint>
#include <memory>

namespace bv {

struct MmsiSlot {
  std::int32_t mmsi = 0;  // 0: empty
  std::int32_t row = 0;
};

namespace mmsi_probe {

// slot_bits: log2 of the slot count (1 to 31). Fibonacci hashing: the top bits
// of the product, so MMSIs that differ in their low digits spread out.
inline int home(std::int32_t mmsi, int slot_bits) {
  return static_cast<int>((static_cast<std::uint32_t>(mmsi) * 2654435761u) >> (32 - slot_bits));
}
inline int next(int i, int slot_bits) { return (i + 1) & ((1 << slot_bits) - 1); }

// The row holding mmsi (1 and up), or -1.
inline int find(const MmsiSlot* slots, int slot_bits, std::int32_t mmsi) {
  for (int i = home(mmsi, slot_bits);; i = next(i, slot_bits)) {
    if (slots[i].mmsi == mmsi) return slots[i].row;
    if (slots[i].mmsi == 0) return -1;
  }
}

// Requires mmsi (1 and up) not held and at least one slot empty.
inline void insert(MmsiSlot* slots, int slot_bits, std::int32_t mmsi, int row) {
  int i = home(mmsi, slot_bits);
  while (slots[i].mmsi != 0) i = next(i, slot_bits);
  slots[i] = {mmsi, row};
}

// Removes mmsi when held. Later members of its probe run move back into the
// gap, so every lookup still ends at the first empty slot.
inline void erase(MmsiSlot* slots, int slot_bits, std::int32_t mmsi) {
  const int mask = (1 << slot_bits) - 1;
  int gap = home(mmsi, slot_bits);
  while (slots[gap].mmsi != mmsi) {
    if (slots[gap].mmsi == 0) return;
    gap = next(gap, slot_bits);
  }
  for (int i = next(gap, slot_bits); slots[i].mmsi != 0; i = next(i, slot_bits)) {
    // A member may fill the gap only when the gap lies on its way from its
    // home slot to where it sits.
    const int from_home = (i - home(slots[i].mmsi, slot_bits)) & mask;
    const int from_gap = (i - gap) & mask;
    if (from_home >= from_gap) {
      slots[gap] = slots[i];
      gap = i;
    }
  }
  slots[gap] = {};
}

}  // namespace mmsi_probe

// An index for up to `entries` MMSIs, its slots (at least twice as many, a
// power of two) allocated once by the constructor.
class MmsiIndex {
 public:
  explicit MmsiIndex(int entries) : slot_bits_(bits_for(entries)) {
    slots_.reset(new MmsiSlot[std::size_t{1} << slot_bits_]());
  }

  int find(std::int32_t mmsi) const { return mmsi_probe::find(slots_.get(), slot_bits_, mmsi); }
  // Requires mmsi (1 and up) not held and fewer than `entries` held.
  void insert(std::int32_t mmsi, int row) {
    mmsi_probe::insert(slots_.get(), slot_bits_, mmsi, row);
  }
  void erase(std::int32_t mmsi) { mmsi_probe::erase(slots_.get(), slot_bits_, mmsi); }
  int slot_count() const { return 1 << slot_bits_; }

 private:
  static int bits_for(int entries) {
    int bits = 1;
    while ((1 << bits) < 2 * entries) ++bits;
    return bits;
  }

  int slot_bits_;
  std::unique_ptr<MmsiSlot[]> slots_;
};

}  // namespace bv
