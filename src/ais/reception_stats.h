#pragma once
// Counters for the operator's statistics line. Reception drops malformed input
// silently; these counts are the only trace it leaves.
#include <cstdint>

namespace bv {

struct ReceptionStats {
  // Lines that passed every test and had their payload appended.
  std::uint64_t sentences_accepted = 0;
  // Lines whose checksum field could not be read or did not match.
  std::uint64_t dropped_checksum = 0;
  // Lines with no "*" where it belongs, or a broken start, address, field
  // layout or payload length.
  std::uint64_t dropped_framing = 0;
  // Sentences that continue no message under assembly.
  std::uint64_t dropped_fragment = 0;
  // Messages of types 9 and up too short for every field their decoder
  // reads: no station is taken from them. (Short ones of types 1 to 5 are
  // decoded all the same, the bits past their end read as 0.)
  std::uint64_t dropped_short = 0;
  // Complete messages handed to the dispatch, by message type.
  std::uint64_t messages_by_type[64] = {};

  std::uint64_t dropped_lines() const {
    return dropped_checksum + dropped_framing + dropped_fragment;
  }
  std::uint64_t messages() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : messages_by_type) sum += n;
    return sum;
  }
  // Types other than the table's five (0 and 6 to 63).
  std::uint64_t messages_other() const {
    std::uint64_t sum = messages_by_type[0];
    for (int type = 6; type < 64; ++type) sum += messages_by_type[type];
    return sum;
  }
};

}  // namespace bv
