#pragma once
// What the published JSON documents (status, history) share: nlohmann's
// ordered objects, so members keep the order they are written in, and texts
// whose bytes may be anything.
#include <cstddef>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

namespace bv {

using JsonDocument = nlohmann::ordered_json;

// bytes[0, length) as a JSON text: each byte is the Latin-1 character of
// its value, so any bytes at all (a transponder's name) make valid UTF-8.
JsonDocument json_bytes(const char* bytes, std::size_t length);
// A NUL-terminated text cut to limit bytes; null for a null pointer.
JsonDocument json_text_or_null(const char* text, std::size_t limit);
// Unix seconds, or null for 0.
JsonDocument json_time_or_null(std::time_t when);
// "YYYY-MM-DDThh:mm:ssZ", or null for 0 and years outside 0 to 9999.
JsonDocument json_utc_or_null(std::time_t when);
// The document as published: one member or element to a line, plain ASCII
// (anything else escaped), a line feed at the end. Invalid UTF-8 is replaced
// rather than refused. compact: all on one line, for the long series.
std::string publish_json(const JsonDocument& document, bool compact = false);

}  // namespace bv
