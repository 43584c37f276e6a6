#include "report/status_summary.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

// Read from memory only: none of the library's stream input and output.
#define JSON_NO_IO
#include <nlohmann/json.hpp>

#include "common/error_text.h"

namespace bv {
namespace {

using Json = nlohmann::json;

// The member key of object when it is text.
const char* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  // The pointer leads into the string held by the document, so it is good only while that document
  // lives and is not changed.
  return found->get_ref<const std::string&>().c_str();
}

// Integers only: a number written as 3.0 is a float to the parser and comes back empty, as a null
// or a text does.
std::optional<std::int64_t> number_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// For counters that are printed regardless: absent, mistyped or negative values all give 0, so
// "unknown" and "none" look alike here. Where the difference matters, number_member is used
// instead.
std::uint64_t count_member(const Json& object, const char* key) {
  const std::optional<std::int64_t> n = number_member(object, key);
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

const Json& object_member(const Json& object, const char* key) {
  // Static because a reference to it is returned. It holds JSON null, so the helpers find no
  // members in it and lookups can be chained without a check between them.
  static const Json kNothing;
  if (!object.is_object()) return kNothing;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? *found : kNothing;
}

// "2026-12-16 14:05:00 UTC, 25 s ago"; a time after now (stamped before
// the clock was set back) has no age: "..., later than now".
std::string moment(std::int64_t when, std::time_t now) {
  std::tm utc{};
  const std::time_t t = static_cast<std::time_t>(when);
  gmtime_r(&t, &utc);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  char text[96];
  const long long ago = static_cast<long long>(now) - when;
  if (ago < 0) {
    std::snprintf(text, sizeof text, "%s, later than now", date);
  } else {
    std::snprintf(text, sizeof text, "%s, %lld s ago", date, ago);
  }
  return text;
}

// A null pointer must not reach fprintf's %s, where it is undefined behaviour.
const char* or_unknown(const char* text) { return text != nullptr ? text : "unknown"; }

constexpr char kStaleReason[] =
    "the station is not keeping its status file up to date (is the service running?)";

// The verdict line's word for each level of the document's health.
struct VerdictWord {
  const char* level;
  const char* word;
  int exit_status;
};
constexpr VerdictWord kVerdictWords[] = {
    {"ok", "healthy", kStatusHealthy},
    {"starting", "starting", kStatusHealthy},
    {"warn", "warning", kStatusHealthy},
    {"bad", "unhealthy", kStatusUnhealthy},
};

const VerdictWord* verdict_word(const char* level) {
  if (level == nullptr) return nullptr;
  for (const VerdictWord& word : kVerdictWords) {
    if (std::strcmp(word.level, level) == 0) return &word;
  }
  return nullptr;
}

// "receiver /dev/ttyUSB0", "position".
void put_part_name(const Json& part, std::FILE* out) {
  std::fprintf(out, "%s", or_unknown(text_member(part, "part")));
  if (const char* name = text_member(part, "name")) std::fprintf(out, " %s", name);
}

// What the document says of the part beside its judgement: the counters of
// its section.
void put_part_facts(const Json& document, const Json& part, std::time_t now, std::FILE* out) {
  const char* kind = text_member(part, "part");
  if (kind == nullptr) return;
  if (std::strcmp(kind, "receiver") == 0) {
    const Json& input = object_member(document, "input");
    if (const std::optional<std::int64_t> last = number_member(input, "last_valid_sentence")) {
      std::fprintf(out, "; last valid sentence %s", moment(*last, now).c_str());
    }
    std::fprintf(out, "; %llu sentences",
                 static_cast<unsigned long long>(
                     count_member(object_member(document, "reception"), "sentences")));
  } else if (std::strcmp(kind, "upload") == 0) {
    const Json& upload = object_member(document, "upload");
    if (const std::optional<std::int64_t> last = number_member(upload, "last_complete")) {
      std::fprintf(out, "; last complete %s", moment(*last, now).c_str());
      if (const std::optional<std::int64_t> stations = number_member(upload, "last_complete_stations")) {
        std::fprintf(out, ", %lld stations", static_cast<long long>(*stations));
      }
    }
    std::fprintf(out, "; %llu ok, %llu rejected, %llu failed",
                 static_cast<unsigned long long>(count_member(upload, "ok")),
                 static_cast<unsigned long long>(count_member(upload, "rejected")),
                 static_cast<unsigned long long>(count_member(upload, "failed")));
  }
}

const Json& parts_of(const Json& health) {
  static const Json kNone = Json::array();
  if (!health.is_object()) return kNone;
  const auto found = health.find("parts");
  return found != health.end() && found->is_array() ? *found : kNone;
}

// A line per part, level and reason as the station judged them.
void report_parts(const Json& document, const Json& health, std::time_t now, std::FILE* out) {
  for (const Json& part : parts_of(health)) {
    put_part_name(part, out);
    std::fprintf(out, ": %s, %s", or_unknown(text_member(part, "level")),
                 or_unknown(text_member(part, "reason")));
    if (const std::optional<std::int64_t> since = number_member(part, "since")) {
      std::fprintf(out, " (since %s)", moment(*since, now).c_str());
    }
    put_part_facts(document, part, now, out);
    std::fprintf(out, "\n");
  }
}

// The station wrote nothing for a while: nothing it said holds now.
void report_unknown_parts(const Json& health, std::int64_t written, std::time_t now,
                          std::FILE* out) {
  for (const Json& part : parts_of(health)) {
    put_part_name(part, out);
    std::fprintf(out, ": unknown since %s; last written %s, %s\n", moment(written, now).c_str(),
                 or_unknown(text_member(part, "level")), or_unknown(text_member(part, "reason")));
  }
}

}  // namespace

int summarize_status(const char* text, std::size_t length, const char* path, std::time_t now,
                     std::FILE* out) {
  const Json document = Json::parse(text, text + length, nullptr, false);
  if (!document.is_object()) {
    std::fprintf(out, "%s: not a status document\nverdict: unknown\n", path);
    return kStatusUnknown;
  }
  const std::optional<std::int64_t> written = number_member(document, "written");
  const std::optional<std::int64_t> expires = number_member(document, "expires");
  const std::optional<std::int64_t> started = number_member(document, "started");
  const Json& health = object_member(document, "health");
  std::fprintf(out, "bvuploader %s", or_unknown(text_member(document, "version")));
  if (started) std::fprintf(out, ", started %s", moment(*started, now).c_str());
  std::fprintf(out, "\n%s: written %s\n", path, written ? moment(*written, now).c_str() : "unknown");
  // A running station rewrites its file as soon as it notices the clock set
  // back, so one written after now is not being kept either, whatever its
  // expiry says.
  if (!expires || now > *expires || (written && *written > now)) {
    // The station stopped, hung, or cannot write: nothing below is current.
    // The page says the same words of a document past its expiry.
    if (written) report_unknown_parts(health, *written, now, out);
    std::fprintf(out, "verdict: unknown");
    if (written) std::fprintf(out, " since %s", moment(*written, now).c_str());
    std::fprintf(out, ": %s\n", kStaleReason);
    return kStatusUnknown;
  }

  report_parts(document, health, now, out);
  const std::optional<std::int64_t> stations = number_member(document, "stations_in_table");
  const std::optional<std::int64_t> fresh = number_member(document, "stations_fresh");
  if (stations) {
    std::fprintf(out, "stations: %lld in the table", static_cast<long long>(*stations));
    if (fresh) std::fprintf(out, ", %lld to send in the next upload", static_cast<long long>(*fresh));
    std::fprintf(out, "\n");
  }

  const VerdictWord* verdict = verdict_word(text_member(health, "level"));
  if (verdict == nullptr) {
    std::fprintf(out, "verdict: unknown, the document carries no health of the station\n");
    return kStatusUnknown;
  }
  std::fprintf(out, "verdict: %s", verdict->word);
  const char* reason = text_member(health, "reason");
  if (std::strcmp(verdict->level, "ok") != 0 && reason != nullptr) std::fprintf(out, ": %s", reason);
  std::fprintf(out, "\n");
  return verdict->exit_status;
}

int show_status(const char* path, std::time_t now, std::FILE* out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    // Copied at once, before another library call can overwrite errno.
    const int error = errno;
    std::fprintf(out, "%s: %s\nverdict: unknown (no status file: is the station running with "
                      "--status-file=%s?)\n",
                 path, error_text(error), path);
    return kStatusUnknown;
  }
  // Read to its end, but no further than any status document goes: a path
  // such as /dev/zero must not fill the memory.
  std::string text;
  char buffer[4096];
  std::size_t n;
  // The size is tested before each read, so text can pass the limit by at most one buffer. That
  // excess is what tells a file that is too long from one exactly at the limit, which is accepted.
  while (text.size() <= kLargestStatusDocument &&
         (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must be
  // asked before the stream is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || text.size() > kLargestStatusDocument) {
    std::fprintf(out, "%s: %s\nverdict: unknown\n", path,
                 failed ? "cannot be read" : "too large to be a status document");
    return kStatusUnknown;
  }
  return summarize_status(text.data(), text.size(), path, now, out);
}

}  // namespace bv
