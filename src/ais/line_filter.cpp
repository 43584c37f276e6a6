#include "ais/line_filter.h"

namespace bv {

void LineFilter::feed_byte(char c) {
  if (in_tag_block_ && c != '\n') {
    if (c == '\\') in_tag_block_ = false;  // the sentence (or another block) follows
    return;
  }
  in_tag_block_ = false;  // a line feed inside a tag block still ends the line
  if (c == '\n') {
    if (!after_carriage_return_) next_.feed_byte('\r');
    next_.feed_byte('\n');
    at_line_start_ = true;
    after_carriage_return_ = false;
    return;
  }
  if (at_line_start_ && c == '\\') {
    in_tag_block_ = true;
    return;
  }
  next_.feed_byte(c);
  at_line_start_ = false;
  after_carriage_return_ = c == '\r';
}

void LineFilter::start_new_stream() {
  at_line_start_ = true;
  in_tag_block_ = false;
  after_carriage_return_ = false;
  next_.start_new_stream();
}

void LineFilter::end_of_input() {
  if (!at_line_start_) feed_byte('\n');
}

}  // namespace bv
