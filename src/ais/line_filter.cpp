#include "ais/line_filter.h"

#include <cstring>

namespace bv {

void LineFilter::feed_bytes(const char* bytes, int count) {
  const char* p = bytes;
  const char* const end = bytes + count;
  while (p < end) {
    switch (state_) {
      case State::line_start:
        if (*p == '\\') {
          state_ = State::tag_block;
          ++p;
        } else if (*p == '\n') {
          end_line();
          ++p;
        } else {
          state_ = State::body;
        }
        break;
      case State::tag_block:
        // The block's text is dropped; a backslash closes it, and the
        // sentence (or another block) follows. A line feed inside a tag block
        // still ends the line.
        for (; p < end && *p != '\\' && *p != '\n'; ++p) {
        }
        if (p == end) break;
        if (*p == '\\') {
          state_ = State::line_start;
        } else {
          end_line();
        }
        ++p;
        break;
      case State::body:
      case State::after_carriage_return: {
        // The body passes unchanged up to the line feed; only its last byte
        // matters here, for the carriage return.
        const auto* line_feed = static_cast<const char*>(
            std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = line_feed != nullptr ? line_feed : end;
        if (stop > p) {
          next_.feed_bytes(p, static_cast<int>(stop - p));
          state_ = stop[-1] == '\r' ? State::after_carriage_return : State::body;
          p = stop;
        }
        if (line_feed != nullptr) {
          end_line();
          ++p;
        }
        break;
      }
    }
  }
}

void LineFilter::end_line() {
  if (state_ != State::after_carriage_return) next_.feed_byte('\r');
  next_.feed_byte('\n');
  state_ = State::line_start;
}

void LineFilter::start_new_stream() {
  state_ = State::line_start;
  next_.start_new_stream();
}

void LineFilter::end_of_input() {
  if (state_ == State::body || state_ == State::after_carriage_return) feed_byte('\n');
}

}  // namespace bv
