#pragma once
// What every decoder works with: the message, the table it reports into, the
// clock, the console, and the receive time that ends its console line.
#include "ais/bit_buffer.h"
#include "common/clock.h"
#include "common/console.h"
#include "vessels/vessels.h"

namespace bv {

// Which console line a decoded message gets.
enum class MessageLine { none, long_line, short_line };

struct DecoderContext {
  BitBuffer& bits;
  Vessels& vessels;
  Clock& clock;
  const Console& console;
  const char* receive_time;

  // "-vvv" the long line, "-v" the short one; "--log=progress" or quiet none.
  MessageLine message_line() const {
    const ConsoleFlags& flags = console.flags;
    if (flags.message_lines != 1) return MessageLine::none;
    if (flags.decode_log == 1) return MessageLine::long_line;
    return flags.verbose == 1 ? MessageLine::short_line : MessageLine::none;
  }
};

}  // namespace bv
