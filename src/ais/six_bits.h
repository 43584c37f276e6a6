#pragma once
// Armoured characters' six bits appended to a packed run of bits.
#include <cstdint>

namespace bv {

// Appends six bits at a time from position p of the packed run words (see
// packed_bit), keeping the bits before p. Ten values gather in a register and
// go to the words together; finish writes what is left. From then on the
// bits after the last appended, to the end of the word holding it, are 0: a
// message only grows at its end, so nothing after the write position is kept.
class SixBitAppender {
 public:
  SixBitAppender(std::uint64_t* words, int p) : words_(words), position_(p) {}

  // The six low bits of value (two's complement), most significant first.
  void append(int value) {
    gathered_ = (gathered_ << 6) | (static_cast<std::uint64_t>(value) & 63u);
    if (++count_ == kGathered) write_gathered();
  }
  void finish() {
    if (count_ != 0) write_gathered();
  }

 private:
  static constexpr int kGathered = 10;  // 60 bits

  void write_gathered() {
    std::uint64_t* word = &words_[position_ >> 6];
    const int offset = position_ & 63;
    const int bits = 6 * count_;
    // The gathered bits at the top of a word, then placed from offset on.
    const std::uint64_t top = gathered_ << (64 - bits);
    *word = (*word & ~(~std::uint64_t{0} >> offset)) | (top >> offset);
    if (offset + bits > 64) word[1] = top << (64 - offset);
    position_ += bits;
    gathered_ = 0;
    count_ = 0;
  }

  std::uint64_t* words_;
  int position_;
  std::uint64_t gathered_ = 0;
  int count_ = 0;
};

}  // namespace bv
