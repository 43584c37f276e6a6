#pragma once
// Armoured characters' six bits appended to a packed run of bits.
#include <bit>
#include <cstdint>
#include <cstring>

namespace bv {

// The six-bit value of an armoured character, from the character as a signed
// byte; characters outside the alphabet give whatever the six low bits say.
constexpr int armoured_value(char character) {
  const int value = static_cast<signed char>(character) - 48;
  return value > 39 ? value - 8 : value;
}

// The six low bits of armoured_value for each of the eight characters from
// text on, packed into the low 48 bits, the first character's most
// significant. The eight bytes are worked on together in one word, a dozen
// operations for all of them instead of a lookup and a shift each.
inline std::uint64_t armoured_six_bits_of_eight(const char* text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::uint64_t bytes;
  std::memcpy(&bytes, text, sizeof bytes);
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  // Modulo 64, a byte less 48 is the byte plus 16. Bytes 88 to 127, above 39
  // once less 48, take 8 less; as signed bytes, those from 128 on are below.
  const std::uint64_t above_87 = ((bytes & 0x7F * kOnes) + 40 * kOnes) & ~bytes & 0x80 * kOnes;
  std::uint64_t v = (((bytes & 63 * kOnes) + 16 * kOnes) - (above_87 >> 4)) & 63 * kOnes;
  // Six bits a byte, then twelve per 16 bits, 24 per 32 bits, 48 in all.
  v = ((v & 0x3F003F003F003F00u) >> 2) | (v & 0x003F003F003F003Fu);
  v = ((v & 0x0FFF00000FFF0000u) >> 4) | (v & 0x00000FFF00000FFFu);
  v = ((v & 0x00FFFFFF00000000u) >> 8) | (v & 0x0000000000FFFFFFu);
  return v;
}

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
  // The 48 low bits of packed (armoured_six_bits_of_eight), as eight appends
  // of their six-bit groups would write them.
  void append_eight(std::uint64_t packed) {
    if (count_ != 0) write_gathered();
    write(packed << 16, 48);
  }
  void finish() {
    if (count_ != 0) write_gathered();
  }

 private:
  static constexpr int kGathered = 10;  // 60 bits

  void write_gathered() {
    const int bits = 6 * count_;
    // The gathered bits at the top of a word.
    write(gathered_ << (64 - bits), bits);
    gathered_ = 0;
    count_ = 0;
  }

  // The first `bits` bits of top (1..64), placed from the write position on.
  void write(std::uint64_t top, int bits) {
    std::uint64_t* word = &words_[position_ >> 6];
    const int offset = position_ & 63;
    *word = (*word & ~(~std::uint64_t{0} >> offset)) | (top >> offset);
    if (offset + bits > 64) word[1] = top << (64 - offset);
    position_ += bits;
  }

  std::uint64_t* words_;
  int position_;
  std::uint64_t gathered_ = 0;
  int count_ = 0;
};

}  // namespace bv
