#include "web/web_content.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bv {

namespace {

// FNV-1a over 8-byte words: a document of 300 kB is hashed in a fraction of
// what building it costs.
std::uint64_t document_hash(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash = (hash ^ word) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  for (; i < bytes.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
  }
  return hash ^ bytes.size();
}

constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view opaque(std::string_view tag) {
  return tag.substr(0, 2) == "W/" ? tag.substr(2) : tag;
}

}  // namespace

void ServedDocument::replace(std::string built, std::time_t now) {
  body = std::move(built);
  char tag[24];
  std::snprintf(tag, sizeof tag, "\"%016llx\"",
                static_cast<unsigned long long>(document_hash(body)));
  etag = tag;
  modified = now;
  last_modified = http_date(now);
}

bool etag_listed(std::string_view tags, std::string_view etag) {
  if (etag.empty()) return false;
  while (!tags.empty()) {
    const std::size_t comma = tags.find(',');
    const std::string_view tag = trimmed(tags.substr(0, comma));
    if (tag == "*" || opaque(tag) == opaque(etag)) return true;
    if (comma == std::string_view::npos) break;
    tags.remove_prefix(comma + 1);
  }
  return false;
}

std::string http_date(std::time_t when) {
  std::tm utc{};
  if (gmtime_r(&when, &utc) == nullptr) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

bool read_http_date(const char* text, std::time_t& when) {
  char day[4] = "", month[4] = "", zone[4] = "";
  std::tm utc{};
  int length = 0;
  if (std::sscanf(text, "%3s, %d %3s %d %d:%d:%d %3s%n", day, &utc.tm_mday, month, &utc.tm_year,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, zone, &length) != 8 ||
      text[length] != '\0' || std::strcmp(zone, "GMT") != 0) {
    return false;
  }
  utc.tm_mon = -1;
  for (int m = 0; m < 12; ++m) {
    if (std::strcmp(month, kMonths[m]) == 0) utc.tm_mon = m;
  }
  if (utc.tm_mon < 0 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
      utc.tm_min > 59 || utc.tm_sec > 60) {
    return false;
  }
  utc.tm_year -= 1900;
  when = timegm(&utc);
  return true;
}

}  // namespace bv
