#include "report/json_writer.h"

#include <cstring>

namespace bv {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Digits of `value`, most significant first, into out (at least 20 bytes);
// returns how many.
int write_digits(std::uint64_t value, char* out) {
  char reversed[kJsonIntegerWidth];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// The magnitude of a signed value, INT64_MIN included.
std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

}  // namespace

JsonWriter::JsonWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

void JsonWriter::put(char c) {
  if (size_ >= capacity_) {
    overflowed_ = true;
    return;
  }
  buffer_[size_++] = c;
}

void JsonWriter::put(const char* bytes, std::size_t length) {
  if (length > capacity_ - size_) {
    overflowed_ = true;
    return;
  }
  std::memcpy(buffer_ + size_, bytes, length);
  size_ += length;
}

void JsonWriter::flush_line_break() {
  if (!line_break_due_) return;
  line_break_due_ = false;
  put('\n');
}

void JsonWriter::separate(int level) {
  if (has_member_[level]) put(',');
  has_member_[level] = true;
  flush_line_break();
}

void JsonWriter::start_value() {
  if (depth_ == 0) {
    // One value at the top, and only one.
    if (top_level_done_) overflowed_ = true;
    top_level_done_ = true;
    flush_line_break();
    return;
  }
  const int level = depth_ - 1;
  if (open_[level] == Container::kObject) {
    if (!after_key_) overflowed_ = true;
    after_key_ = false;
    flush_line_break();
    return;
  }
  separate(level);
}

void JsonWriter::open(Container kind, char bracket) {
  start_value();
  if (depth_ == kJsonMaxDepth) {
    overflowed_ = true;
    return;
  }
  open_[depth_] = kind;
  has_member_[depth_] = false;
  ++depth_;
  put(bracket);
}

void JsonWriter::close(Container kind, char bracket) {
  if (depth_ == 0 || open_[depth_ - 1] != kind || after_key_) {
    overflowed_ = true;
    return;
  }
  --depth_;
  flush_line_break();
  put(bracket);
}

void JsonWriter::begin_object() { open(Container::kObject, '{'); }
void JsonWriter::end_object() { close(Container::kObject, '}'); }
void JsonWriter::begin_array() { open(Container::kArray, '['); }
void JsonWriter::end_array() { close(Container::kArray, ']'); }

void JsonWriter::key(const char* name) {
  if (depth_ == 0 || open_[depth_ - 1] != Container::kObject || after_key_) {
    overflowed_ = true;
    return;
  }
  separate(depth_ - 1);
  put('"');
  put(name, std::strlen(name));
  put('"');
  put(':');
  after_key_ = true;
}

void JsonWriter::string(const char* text) {
  if (text == nullptr) {
    null();
    return;
  }
  string(text, std::strlen(text));
}

void JsonWriter::string(const char* bytes, std::size_t length) {
  start_value();
  put('"');
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(byte)};
      put(escaped, sizeof escaped);
    } else if (byte < 0x20 || byte >= 0x7f) {
      const char escaped[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      put(escaped, sizeof escaped);
    } else {
      put(static_cast<char>(byte));
    }
  }
  put('"');
}

void JsonWriter::null() {
  start_value();
  put("null", 4);
}

void JsonWriter::integer(std::int64_t value) {
  start_value();
  char text[kJsonIntegerWidth + 1];
  int length = 0;
  if (value < 0) text[length++] = '-';
  length += write_digits(magnitude(value), text + length);
  put(text, static_cast<std::size_t>(length));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  start_value();
  char text[kJsonIntegerWidth];
  put(text, static_cast<std::size_t>(write_digits(value, text)));
}

void JsonWriter::decimal(std::int64_t value, int decimals) {
  if (decimals < 0 || decimals > 18) {
    overflowed_ = true;
    return;
  }
  start_value();
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const std::uint64_t whole = magnitude(value);
  char text[kJsonIntegerWidth + 3];
  int length = 0;
  if (value < 0) text[length++] = '-';
  length += write_digits(whole / scale, text + length);
  if (decimals > 0) {
    text[length++] = '.';
    std::uint64_t fraction = whole % scale;
    for (int i = decimals - 1; i >= 0; --i) {
      text[length + i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    length += decimals;
  }
  put(text, static_cast<std::size_t>(length));
}

void JsonWriter::line_break() {
  if (depth_ == 0) {
    put('\n');
  } else {
    line_break_due_ = true;
  }
}

}  // namespace bv
