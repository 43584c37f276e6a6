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
  return found->get_ref<const std::string&>().c_str();
}

std::optional<std::int64_t> number_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

std::uint64_t count_member(const Json& object, const char* key) {
  const std::optional<std::int64_t> n = number_member(object, key);
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

const Json& object_member(const Json& object, const char* key) {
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

const char* or_unknown(const char* text) { return text != nullptr ? text : "unknown"; }

// The input's line; true when it is receiving.
bool report_input(const Json& document, std::time_t now, std::FILE* out) {
  const Json& input = object_member(document, "input");
  const char* state = text_member(input, "state");
  const std::optional<std::int64_t> last_valid = number_member(input, "last_valid_sentence");
  const std::optional<std::int64_t> lost_since = number_member(input, "lost_since");
  const std::uint64_t sentences = count_member(object_member(document, "reception"), "sentences");
  std::fprintf(out, "input %s: ", or_unknown(text_member(input, "source")));
  bool receiving = false;
  if (state != nullptr && std::strcmp(state, "open") != 0) {
    std::fprintf(out, "not receiving, %s", state);
    if (lost_since) std::fprintf(out, " since %s", moment(*lost_since, now).c_str());
  } else if (!last_valid) {
    std::fprintf(out, "not receiving, no valid sentence yet");
  } else {
    // A sentence stamped after now was not heard within the last minutes.
    receiving = *last_valid <= now && now - *last_valid <= kReceivingWithinSeconds;
    std::fprintf(out, "%s, last valid sentence %s", receiving ? "receiving" : "not receiving",
                 moment(*last_valid, now).c_str());
  }
  std::fprintf(out, "; %llu sentences\n", static_cast<unsigned long long>(sentences));
  return receiving;
}

// The upload's line; true unless the last cycle failed or the first is late.
bool report_upload(const Json& document, std::time_t now, std::FILE* out) {
  const Json& upload = object_member(document, "upload");
  const char* result = text_member(upload, "last_result");
  const std::optional<std::int64_t> last = number_member(upload, "last");
  const std::optional<std::int64_t> http = number_member(upload, "last_http_status");
  const std::optional<std::int64_t> started = number_member(document, "started");
  std::fprintf(out, "upload to %s: ", or_unknown(text_member(upload, "destination")));
  bool healthy = true;
  if (result == nullptr || std::strcmp(result, "none") == 0) {
    healthy = !started || now - *started <= kFirstUploadWithinSeconds;
    std::fprintf(out, "no cycle yet%s", healthy ? "" : ", though one was due");
  } else {
    healthy = std::strcmp(result, "rejected") != 0 && std::strcmp(result, "failed") != 0;
    std::fprintf(out, "last %s", result);
    if (http) std::fprintf(out, " (HTTP %lld)", static_cast<long long>(*http));
    if (last) std::fprintf(out, " %s", moment(*last, now).c_str());
  }
  std::fprintf(out, "; %llu ok, %llu rejected, %llu failed\n",
               static_cast<unsigned long long>(count_member(upload, "ok")),
               static_cast<unsigned long long>(count_member(upload, "rejected")),
               static_cast<unsigned long long>(count_member(upload, "failed")));
  return healthy;
}

// A line per forwarding destination and listening port; true when every
// destination is up (a listening port always is).
bool report_destinations(const Json& document, std::FILE* out) {
  const auto found = document.find("forward");
  if (found == document.end() || !found->is_array()) return true;
  bool all_up = true;
  for (const Json& destination : *found) {
    const char* name = or_unknown(text_member(destination, "name"));
    const std::optional<std::int64_t> clients = number_member(destination, "clients");
    const char* state = text_member(destination, "state");
    if (clients) {
      std::fprintf(out, "listen %s: %lld clients", name, static_cast<long long>(*clients));
    } else {
      std::fprintf(out, "forward %s: %s", name, or_unknown(state));
      if (state == nullptr || std::strcmp(state, "up") != 0) all_up = false;
    }
    std::fprintf(out, "; sent %llu, dropped %llu, errors %llu\n",
                 static_cast<unsigned long long>(count_member(destination, "sent")),
                 static_cast<unsigned long long>(count_member(destination, "dropped")),
                 static_cast<unsigned long long>(count_member(destination, "errors")));
  }
  return all_up;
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
  std::fprintf(out, "bvuploader %s", or_unknown(text_member(document, "version")));
  if (started) std::fprintf(out, ", started %s", moment(*started, now).c_str());
  std::fprintf(out, "\n%s: written %s\n", path, written ? moment(*written, now).c_str() : "unknown");
  // A running station rewrites its file as soon as it notices the clock set
  // back, so one written after now is not being kept either, whatever its
  // expiry says.
  if (!expires || now > *expires || (written && *written > now)) {
    // The station stopped, hung, or cannot write: nothing below is current.
    std::fprintf(out, "verdict: stale, the station is not keeping this file up to date "
                      "(is the service running?)\n");
    return kStatusUnknown;
  }

  const bool receiving = report_input(document, now, out);
  const std::optional<std::int64_t> stations = number_member(document, "stations_in_table");
  const std::optional<std::int64_t> fresh = number_member(document, "stations_fresh");
  if (stations) {
    std::fprintf(out, "stations: %lld in the table", static_cast<long long>(*stations));
    if (fresh) std::fprintf(out, ", %lld to send in the next upload", static_cast<long long>(*fresh));
    std::fprintf(out, "\n");
  }
  const bool uploading = report_upload(document, now, out);
  const bool forwarding = report_destinations(document, out);

  const bool healthy = receiving && uploading && forwarding;
  std::fprintf(out, "verdict: %s", healthy ? "healthy" : "unhealthy");
  const char* separator = ": ";
  const auto reason = [&](bool fine, const char* what) {
    if (fine) return;
    std::fprintf(out, "%s%s", separator, what);
    separator = ", ";
  };
  reason(receiving, "not receiving");
  reason(uploading, "uploads failing");
  reason(forwarding, "a forwarding destination down");
  std::fprintf(out, "\n");
  return healthy ? kStatusHealthy : kStatusUnhealthy;
}

int show_status(const char* path, std::time_t now, std::FILE* out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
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
  while (text.size() <= kLargestStatusDocument &&
         (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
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
