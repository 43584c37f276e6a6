#pragma once
// A decoder's console line built in place and written with one fwrite: a
// dozen conversions a message cost fprintf more than the whole decoding.
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bv {

class LineText {
 public:
  // Far more than the longest decoder line; what would pass it is left out.
  static constexpr int kCapacity = 512;

  // "%s"
  LineText& text(const char* s) { return bytes(s, std::strlen(s)); }
  // "%c"
  LineText& character(char c) { return bytes(&c, 1); }
  // "%0<width>d" for a width of 1 to 16, or "%d" for 0: a "-" first, then
  // zeros up to the width, the sign included, then the digits.
  LineText& number(int value, int width = 0) {
    char digits[10];
    int count = 0;
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    char out[16 + kMaxWidth];
    int length = 0;
    if (value < 0) out[length++] = '-';
    if (width > kMaxWidth) width = kMaxWidth;
    for (int pad = width - length - count; pad > 0; --pad) out[length++] = '0';
    while (count > 0) out[length++] = digits[--count];
    return bytes(out, static_cast<std::size_t>(length));
  }

  const char* data() const { return buffer_; }
  int size() const { return length_; }
  void write_to(std::FILE* out) const {
    std::fwrite(buffer_, 1, static_cast<std::size_t>(length_), out);
  }

 private:
  static constexpr int kMaxWidth = 16;

  LineText& bytes(const char* from, std::size_t count) {
    const std::size_t room = static_cast<std::size_t>(kCapacity - length_);
    if (count > room) count = room;
    std::memcpy(buffer_ + length_, from, count);
    length_ += static_cast<int>(count);
    return *this;
  }

  char buffer_[kCapacity];
  int length_ = 0;
};

// The "-v" line of a message: MMSI, what the station is or says, receive time.
inline void write_short_line(std::FILE* out, int mmsi, const char* what, const char* time) {
  LineText line;
  line.number(mmsi, 9).character(';').text(what).character(';').text(time).character('\n');
  line.write_to(out);
}

}  // namespace bv
