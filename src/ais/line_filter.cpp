#include "ais/line_filter.h"

#include <cstring>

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

void LineFilter::feed_bytes(const char* bytes, int count) {
  const char* p = bytes;
  const char* const end = bytes + count;
  while (p < end) {
    if (in_tag_block_) {
      while (p < end && *p != '\\' && *p != '\n') ++p;
      if (p == end) return;
      in_tag_block_ = false;
      if (*p == '\\') {
        ++p;
        continue;
      }
    }
    if (*p == '\n') {
      static constexpr char kLineEnd[] = "\r\n";
      if (after_carriage_return_) {
        next_.feed_bytes(kLineEnd + 1, 1);
      } else {
        next_.feed_bytes(kLineEnd, 2);
      }
      at_line_start_ = true;
      after_carriage_return_ = false;
      ++p;
      continue;
    }
    if (at_line_start_ && *p == '\\') {
      in_tag_block_ = true;
      ++p;
      continue;
    }
    // Everything up to the line feed passes unchanged.
    const void* line_feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = line_feed != nullptr ? static_cast<const char*>(line_feed) : end;
    next_.feed_bytes(p, static_cast<int>(stop - p));
    at_line_start_ = false;
    after_carriage_return_ = stop[-1] == '\r';
    p = stop;
  }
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
