#pragma once
// A decoder's console line built in place and written with one fwrite: a
// dozen conversions a message cost fprintf more than the whole decoding.
#include <array>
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
  LineText& character(char c) {
    if (length_ < kCapacity) buffer_[length_++] = c;
    return *this;
  }
  // "%0<width>d" for a width of 1 to 16, or "%d" for 0: a "-" first, then
  // zeros up to the width, the sign included, then the digits.
  LineText& number(int value, int width = 0) {
    // Written in place into the room past the capacity, then cut to it.
    length_ += write_number(buffer_ + length_, value, width);
    if (length_ > kCapacity) length_ = kCapacity;
    return *this;
  }

  const char* data() const { return buffer_; }
  int size() const { return length_; }
  void write_to(std::FILE* out) const {
    std::fwrite(buffer_, 1, static_cast<std::size_t>(length_), out);
  }

 private:
  static constexpr int kMaxWidth = 16;
  static constexpr int kMaxNumber = kMaxWidth + 11;  // zeros, then a sign and ten digits
  // "00" to "99", one after another.
  static constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
      pairs[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
      pairs[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return pairs;
  }();

  // Writes the number at out, straight into its place; returns its length.
  static int write_number(char* out, int value, int width) {
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    static constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                      100000, 1000000, 10000000, 100000000, 1000000000};
    int digits = 1;
    while (digits < 10 && magnitude >= kPowersOfTen[digits]) ++digits;
    const int sign = value < 0 ? 1 : 0;
    if (width > kMaxWidth) width = kMaxWidth;
    const int zeros = width - sign - digits > 0 ? width - sign - digits : 0;
    const int length = sign + zeros + digits;
    out[0] = '-';  // overwritten by a zero or a digit when not negative
    for (int i = sign; i < sign + zeros; ++i) out[i] = '0';
    // Two digits a division, from the last; a single first digit on its own.
    int end = length;
    while (magnitude >= 100) {
      const std::uint32_t pair = 2 * (magnitude % 100);
      magnitude /= 100;
      end -= 2;
      out[end] = kDigitPairs[pair];
      out[end + 1] = kDigitPairs[pair + 1];
    }
    if (magnitude >= 10) {
      out[end - 2] = kDigitPairs[2 * magnitude];
      out[end - 1] = kDigitPairs[2 * magnitude + 1];
    } else {
      out[end - 1] = static_cast<char>('0' + magnitude);
    }
    return length;
  }

  LineText& bytes(const char* from, std::size_t count) {
    const std::size_t room = static_cast<std::size_t>(kCapacity - length_);
    if (count > room) count = room;
    std::memcpy(buffer_ + length_, from, count);
    length_ += static_cast<int>(count);
    return *this;
  }

  char buffer_[kCapacity + kMaxNumber];
  int length_ = 0;
};

// The "-v" line of a message: MMSI, what the station is or says, receive time.
inline void write_short_line(std::FILE* out, int mmsi, const char* what, const char* time) {
  LineText line;
  line.number(mmsi, 9).character(';').text(what).character(';').text(time).character('\n');
  line.write_to(out);
}

}  // namespace bv
