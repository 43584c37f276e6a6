#pragma once
// The reception chain, wired once: feed filter, sentence assembler, message
// dispatch and decoders, reporting into a vessel table. The program builds
// one, and so do its tests, tools, fuzzer and benchmark.
#include "ais/bit_buffer.h"
#include "ais/line_filter.h"
#include "ais/message_dispatch.h"
#include "ais/reception_stats.h"
#include "ais/sentence_assembler.h"
#include "common/clock.h"
#include "common/console.h"
#include "ais/byte_sink.h"
#include "vessels/vessels.h"

namespace bv {

struct Reception {
  Reception(Vessels& vessels, Clock& clock, const Console& console)
      : dispatcher(bits, vessels, clock, console, stats),
        assembler(bits, dispatcher, stats),
        filter(assembler) {}
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Where an input's bytes go: lines from a network feed or a recording
  // through the feed filter, the serial port's straight to the assembler.
  ByteSink& input(bool feed_lines) {
    return feed_lines ? static_cast<ByteSink&>(filter) : assembler;
  }

  BitBuffer bits;
  ReceptionStats stats;
  MessageDispatcher dispatcher;
  SentenceAssembler assembler;
  LineFilter filter;
};

}  // namespace bv
