#include "support/reception_rig.h"

#include <algorithm>

namespace bv::test {

ReceptionRig::ReceptionRig(ConsoleFlags flags, std::time_t wall)
    : clock(wall),
      console{out.file(), err.file(), flags},
      vessels(clock),
      reception(vessels, clock, console) {}

void ReceptionRig::feed(std::string_view bytes) {
  for (char c : bytes) assembler.feed_byte(c);
}

void ReceptionRig::load(const Bits& message) {
  const std::size_t n = std::min<std::size_t>(message.size(), kMaxMessageBits);
  for (std::size_t i = 0; i < n; ++i) bits.set_bit(static_cast<int>(i), message[i]);
  bits.bit_count = static_cast<int>(n);
}

const VesselRecord* ReceptionRig::find(int mmsi) const {
  for (const VesselRecord& row : vessels.VesselTable) {
    if (row.mmsi == mmsi && mmsi != 0) return &row;
  }
  return nullptr;
}

}  // namespace bv::test
