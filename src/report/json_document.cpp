#include "report/json_document.h"

#include <cstdio>
#include <cstring>

namespace bv {

JsonDocument json_bytes(const char* bytes, std::size_t length) {
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

JsonDocument json_text_or_null(const char* text, std::size_t limit) {
  if (text == nullptr) return nullptr;
  return json_bytes(text, strnlen(text, limit));
}

JsonDocument json_time_or_null(std::time_t when) {
  if (when == 0) return nullptr;
  return static_cast<std::int64_t>(when);
}

JsonDocument json_utc_or_null(std::time_t when) {
  std::tm utc{};
  if (when == 0 || gmtime_r(&when, &utc) == nullptr || utc.tm_year < -1900 ||
      utc.tm_year > 9999 - 1900) {
    return nullptr;
  }
  // Room for any int in each field, so the compiler sees no truncation; the
  // range checked above keeps the text at 20 characters.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string publish_json(const JsonDocument& document, bool compact) {
  std::string text =
      document.dump(compact ? -1 : 1, ' ', true, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return text;
}

}  // namespace bv
