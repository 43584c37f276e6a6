#pragma once
// What every decoder works with: the message, the table it reports into, the
// clock, the console, and the receive time that ends its console line.
#include "ais/bit_buffer.h"
#include "common/clock.h"
#include "common/console.h"
#include "vessels/vessels.h"

namespace bv {

struct DecoderContext {
  BitBuffer& bits;
  Vessels& vessels;
  Clock& clock;
  const Console& console;
  const char* receive_time;
};

}  // namespace bv
