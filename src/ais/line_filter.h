#pragma once
// Network feeds and recordings write "\s:rcv1,c:1700000000*hh\!AIVDM,..." with
// a tag block before the sentence, and often end lines in a bare line feed.
// This filter sits between such an input and the assembler: it drops the tag
// block and supplies the carriage return the assembler expects before the line
// feed. The serial port's bytes never pass through it.
#include "ais/byte_sink.h"

namespace bv {

class LineFilter final : public ByteSink {
 public:
  explicit LineFilter(ByteSink& next) : next_(next) {}

  // A backslash at the start of a line opens a tag block and the next one
  // closes it; nothing in between is passed on (its checksum is not needed:
  // the sentence after it carries its own). A line feed not preceded by a
  // carriage return gets one. Every other byte passes unchanged.
  void feed_byte(char c) override { feed_bytes(&c, 1); }
  // A line's body goes on as one run, up to its line feed.
  void feed_bytes(const char* bytes, int count) override;

  // The line in progress is dropped here and in the assembler.
  void start_new_stream() override;

  // The input has ended: a last line without its line feed is completed.
  void end_of_input();

 private:
  // The line feed, with the carriage return before it when it was missing.
  void end_line();

  // Where the last byte left the line: nothing passed on yet, inside a tag
  // block, in the sentence's body, or just after a carriage return in it.
  enum class State : unsigned char { line_start, tag_block, body, after_carriage_return };

  ByteSink& next_;
  State state_ = State::line_start;
};

}  // namespace bv
