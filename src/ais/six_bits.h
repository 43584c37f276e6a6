#pragma once
// Armoured characters' six bits appended to a packed run of bits.
#include <cstdint>

namespace bv {

// Appends six bits at a time from position p of the packed run words (see
// packed_bit), keeping the bits before p. Words are written whole as they
// fill; finish writes the last, partly filled one. The bits after the last
// appended, to the end of its word, become 0: a message only grows at its
// end, so nothing after the write position is kept.
class SixBitAppender {
 public:
  SixBitAppender(std::uint64_t* words, int p)
      : word_(&words[p >> 6]), offset_(p & 63), pending_(*word_ & ~(~std::uint64_t{0} >> offset_)) {}

  // The six low bits of value (two's complement), most significant first.
  void append(int value) {
    const std::uint64_t six = static_cast<std::uint64_t>(value) & 63u;
    if (offset_ <= 58) {
      pending_ |= six << (58 - offset_);
      offset_ += 6;
      if (offset_ == 64) {
        *word_++ = pending_;
        pending_ = 0;
        offset_ = 0;
      }
    } else {
      const int in_this_word = 64 - offset_;  // 1..5 bits, the rest start the next word
      *word_++ = pending_ | (six >> (6 - in_this_word));
      pending_ = six << (58 + in_this_word);
      offset_ = 6 - in_this_word;
    }
  }
  // Writes the word in progress; it must exist, even when nothing is in it.
  void finish() { *word_ = pending_; }

 private:
  std::uint64_t* word_;
  int offset_;
  std::uint64_t pending_;
};

}  // namespace bv
