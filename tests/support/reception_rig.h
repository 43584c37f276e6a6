#pragma once
// The reception chain as the program builds it (assembler, dispatch, decoders,
// vessel table), on a fake clock and a captured console.
#include <string_view>

#include "ais/decoder_context.h"
#include "ais/reception.h"
#include "common/console.h"
#include "support/ais_encoder.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "vessels/vessels.h"

namespace bv::test {

// Long decoder lines, as "-vvv" sets them.
inline constexpr ConsoleFlags kDecodeLogFlags{.verbose = 1, .decode_log = 1, .http_dump = 0};

class ReceptionRig {
 public:
  explicit ReceptionRig(ConsoleFlags flags = kDecodeLogFlags, std::time_t wall = 1700000000);

  // Every byte through feed_byte, in order.
  void feed(std::string_view bytes);
  // Puts a message straight into the BitBuffer, as the assembler would.
  void load(const Bits& message);
  // What a decoder is called with.
  DecoderContext context() { return {bits, vessels, clock, console, dispatcher.ReceiveTime}; }
  // The table row of this station, or null.
  const VesselRecord* find(int mmsi) const;
  // Console text written so far.
  std::string text() { return out.text(); }
  // Forgets the console text (the console follows the captured file).
  void clear_output() {
    out.clear();
    console.out = out.file();
  }

  FakeClock clock;
  CapturedOutput out;
  CapturedOutput err;
  Console console;
  Vessels vessels;
  Reception reception;
  // The chain's parts by their own names.
  BitBuffer& bits = reception.bits;
  ReceptionStats& stats = reception.stats;
  MessageDispatcher& dispatcher = reception.dispatcher;
  SentenceAssembler& assembler = reception.assembler;
};

}  // namespace bv::test
