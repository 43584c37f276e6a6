#pragma once
// Who is contributing: derived at start-up, named in the start-up report and
// sent in every form.

namespace bv {

inline constexpr int kSerialBase = 100000;

struct StationIdentity {
  int StationSerial = kSerialBase;  // 100000 to 165535
  char StationLetter = 'e';         // 'a' to 'p'
};

}  // namespace bv
