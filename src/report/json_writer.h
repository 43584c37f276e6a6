#pragma once
// A JSON text written into a buffer the caller owns: nothing is allocated, and
// a text that does not fit is marked as overflowed rather than cut silently.
//
// Strings are bytes of unknown origin (a vessel's name is whatever its
// transponder sends), so every byte outside printable ASCII leaves as an
// escape: '"' and '\' escaped with a backslash, bytes below 0x20, 0x7f and
// bytes from 0x80 up as \u00XX, the code point of the same number. The output
// is therefore plain ASCII, and valid UTF-8 JSON whatever bytes went in; a
// reader sees a high byte as the Latin-1 character of that value.
#include <cstddef>
#include <cstdint>

namespace bv {

// Objects and arrays nested deeper than this overflow the writer.
inline constexpr int kJsonMaxDepth = 8;
// The most bytes one byte of a string takes once written ("\u00XX").
inline constexpr std::size_t kJsonEscapedByteWidth = 6;
// The most bytes a string of `length` bytes takes, quotes included.
constexpr std::size_t json_string_width(std::size_t length) {
  return 2 + length * kJsonEscapedByteWidth;
}
// The widest 64-bit integer, "-9223372036854775808" (and 2^64 - 1 has 20 digits).
inline constexpr std::size_t kJsonIntegerWidth = 20;

class JsonWriter {
 public:
  JsonWriter(char* buffer, std::size_t capacity);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member's name inside an object; the next call writes its value. The
  // name is written as given: callers pass plain ASCII literals.
  void key(const char* name);

  // A NUL-terminated text; a null pointer writes null.
  void string(const char* text);
  // `length` bytes, NULs included, escaped as above.
  void string(const char* bytes, std::size_t length);
  void null();
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // value / 10^decimals, written exactly with that many decimals and no
  // floating point: (-5432100, 5) gives -54.32100, (5, 1) gives 0.5.
  // decimals runs from 0 to 18.
  void decimal(std::int64_t value, int decimals);
  // A line feed before the next member or element (after its comma) or the
  // closing bracket, for a person reading the file; JSON gives white space no
  // meaning. At the top level, after the value, it is written at once.
  void line_break();

  // Something did not fit, or the calls did not nest (a value without a key
  // in an object, an end with nothing open, nesting beyond kJsonMaxDepth).
  bool overflowed() const { return overflowed_; }
  // The complete text: every object and array closed, and nothing overflowed.
  bool complete() const { return !overflowed_ && depth_ == 0 && size_ > 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return buffer_; }

 private:
  enum class Container : unsigned char { kObject, kArray };

  // Comma (unless first in its container) and the checks a value needs.
  void start_value();
  void open(Container kind, char bracket);
  void close(Container kind, char bracket);
  // A comma when the container already holds something, then any line break.
  void separate(int level);
  void flush_line_break();
  void put(char c);
  void put(const char* bytes, std::size_t length);

  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
  int depth_ = 0;
  Container open_[kJsonMaxDepth] = {};
  bool has_member_[kJsonMaxDepth] = {};
  bool after_key_ = false;
  bool top_level_done_ = false;
  bool line_break_due_ = false;
};

}  // namespace bv
