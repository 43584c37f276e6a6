#include "runtime/alert_poster.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/argument_text.h"
#include "common/error_text.h"
#include "common/version.h"
#include "report/json_document.h"

namespace bv {

bool parse_alert_url(const char* text, AlertUrl& url) {
  static constexpr char kScheme[] = "http://";
  if (text == nullptr || std::strncmp(text, kScheme, sizeof kScheme - 1) != 0) return false;
  if (std::strlen(text) >= sizeof url.text) return false;
  for (const char* c = text; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  AlertUrl parsed;
  std::snprintf(parsed.text, sizeof parsed.text, "%s", text);
  const char* authority = text + sizeof kScheme - 1;
  const char* slash = std::strchr(authority, '/');
  const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - authority)
                                              : std::strlen(authority);
  char host_port[sizeof parsed.host + 8];
  if (length == 0 || length >= sizeof host_port) return false;
  std::memcpy(host_port, authority, length);
  host_port[length] = '\0';
  if (std::strchr(host_port, '@') != nullptr) return false;
  if (!read_host_and_port(host_port, false, true, parsed.host, sizeof parsed.host, parsed.port)) {
    return false;
  }
  if (slash != nullptr) std::snprintf(parsed.path, sizeof parsed.path, "%s", slash);
  url = parsed;
  return true;
}

std::string alert_json(const Alert& alert, const char* station) {
  char utc[32] = "";
  std::tm parts{};
  const std::time_t time = alert.time;
  if (gmtime_r(&time, &parts) != nullptr) std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &parts);
  JsonDocument document = {
      {"station", station},
      {"part", alert.part},
      {"name", alert.name[0] != '\0' ? JsonDocument(alert.name) : JsonDocument(nullptr)},
      {"level", health_level_name(alert.level)},
      {"previous_level", health_level_name(alert.previous)},
      {"reason", alert.reason},
      {"time", static_cast<long long>(alert.time)},
      {"time_utc", utc},
  };
  // A server's words in a reason may be any bytes: replaced, not refused.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AlertPoster::AlertPoster(const AlertUrl& url, int timeout_seconds, AlertLimits limits,
                         const char* station, const Console& console, NameLookup& lookup,
                         Clock& clock)
    : url_(url),
      timeout_ms_(timeout_seconds * 1000LL),
      station_(station),
      console_(console),
      clock_(clock),
      planner_(limits),
      post_(lookup) {}

bool AlertPoster::watching() const { return post_.going(); }

int AlertPoster::add_poll_fds(pollfd* fds, int capacity) { return post_.add_poll_fds(fds, capacity); }

int AlertPoster::wait_limit_ms(int longest) const {
  return post_.wait_limit_ms(longest, clock_.monotonic_ms());
}

void AlertPoster::run_task(std::int64_t now_ms) {
  if (watching()) {
    take_outcome(post_.check_time_out(now_ms), now_ms);
    return;
  }
  if (waiting_) {
    if (backoff_.due(now_ms)) start_attempt(now_ms);
    return;
  }
  const Alert* alert = planner_.start_next(now_ms);
  if (alert == nullptr) return;
  body_ = alert_json(*alert, station_.c_str());
  attempts_ = 0;
  backoff_.reset();
  start_attempt(now_ms);
}

void AlertPoster::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  if (watching()) take_outcome(post_.after_poll(fds, count, now_ms), now_ms);
}

void AlertPoster::start_attempt(std::int64_t now_ms) {
  ++attempts_;
  waiting_ = false;
  take_outcome(post_.start(url_.host, url_.port, url_.path, body_, now_ms, now_ms + timeout_ms_),
               now_ms);
}

void AlertPoster::take_outcome(JsonPost::Outcome outcome, std::int64_t now_ms) {
  if (outcome == JsonPost::Outcome::going) return;
  if (outcome == JsonPost::Outcome::ok) {
    delivered();
  } else {
    attempt_failed(post_.reason(), now_ms);
  }
}

void AlertPoster::attempt_failed(const char* reason, std::int64_t now_ms) {
  if (!failing_) console_.report_reason(url_.text, reason);
  failing_ = true;
  if (attempts_ >= kAlertPostAttempts) {
    char given_up[64];
    std::snprintf(given_up, sizeof given_up, "alert not delivered after %d attempts",
                  kAlertPostAttempts);
    console_.warn(url_.text, given_up);
    body_.clear();
    planner_.finished();
    return;
  }
  backoff_.failed(now_ms);
  waiting_ = true;
}

void AlertPoster::delivered() {
  if (failing_) console_.notice(url_.text, "alerts delivered again");
  failing_ = false;
  body_.clear();
  planner_.finished();
}

}  // namespace bv
