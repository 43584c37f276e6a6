#pragma once
// Which table row holds an MMSI: the shared open addressing
// (vessels/mmsi_index.h) over a fixed array inside the table, so nothing
// allocates and the slot count is a constant the probes fold in.
#include <array>
#include <cstdint>

#include "vessels/mmsi_index.h"

namespace bv {

class MmsiRowIndex {
 public:
  // More than twice the table's 100 rows, so probes stay short.
  static constexpr int kSlotBits = 8;
  static constexpr int kSlots = 1 << kSlotBits;

  // The row holding mmsi (1 and up), or -1.
  int find(std::int32_t mmsi) const { return mmsi_probe::find(slots_.data(), kSlotBits, mmsi); }
  // Requires mmsi (1 and up) not held and fewer than kSlots held.
  void insert(std::int32_t mmsi, int row) {
    mmsi_probe::insert(slots_.data(), kSlotBits, mmsi, row);
  }
  // Removes mmsi when held.
  void erase(std::int32_t mmsi) { mmsi_probe::erase(slots_.data(), kSlotBits, mmsi); }
  void clear() { slots_.fill({}); }

 private:
  std::array<MmsiSlot, kSlots> slots_{};
};

}  // namespace bv
