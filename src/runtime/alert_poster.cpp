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
      connection_(lookup) {}

bool AlertPoster::watching() const {
  return phase_ == Phase::connecting || phase_ == Phase::sending || phase_ == Phase::reading;
}

int AlertPoster::add_poll_fds(pollfd* fds, int capacity) {
  const int fd = connection_.fd();
  if (capacity < 1 || fd < 0) return 0;
  short events = 0;
  if (phase_ == Phase::connecting) events = connection_.connect_events();
  if (phase_ == Phase::sending) events = POLLOUT;
  if (phase_ == Phase::reading) events = POLLIN;
  if (events == 0) return 0;
  fds[0] = {fd, events, 0};
  return 1;
}

int AlertPoster::wait_limit_ms(int longest) const {
  if (!watching()) return longest;
  const std::int64_t left = deadline_ms_ - clock_.monotonic_ms();
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

void AlertPoster::run_task(std::int64_t now_ms) {
  if (watching()) {
    check_time_out(now_ms);
    return;
  }
  if (phase_ == Phase::waiting) {
    if (backoff_.due(now_ms)) start_attempt(now_ms);
    return;
  }
  const Alert* alert = planner_.start_next(now_ms);
  if (alert == nullptr) return;
  const std::string body = alert_json(*alert, station_.c_str());
  char port[16] = "";
  if (url_.port != 80) std::snprintf(port, sizeof port, ":%d", url_.port);
  const bool bracketed = std::strchr(url_.host, ':') != nullptr;
  request_ = std::string("POST ") + url_.path + " HTTP/1.1\r\nHost: " + (bracketed ? "[" : "") +
             url_.host + (bracketed ? "]" : "") + port +
             "\r\nUser-Agent: bvuploader/" + kVersionText +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  attempts_ = 0;
  backoff_.reset();
  start_attempt(now_ms);
}

void AlertPoster::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  const int fd = connection_.fd();
  const short revents = count > 0 && fd >= 0 && fds[0].fd == fd ? fds[0].revents : 0;
  switch (phase_) {
    case Phase::connecting:
      take_connection_outcome(connection_.advance(revents), now_ms);
      break;
    case Phase::sending:
      if (revents != 0) send_request(now_ms);
      break;
    case Phase::reading:
      if (revents != 0) {
        const bool ended = reply_.read_available(fd);
        // The status line decides; the rest of the reply is not waited for.
        if (reply_.status_line_ended() || ended) {
          if (reply_.status_code() / 100 == 2) {
            delivered();
          } else {
            char reason[ReplyReader::kStatusLineCapacity + 16];
            std::snprintf(reason, sizeof reason, "rejected: %s",
                          reply_.status_line()[0] != '\0' ? reply_.status_line() : "no reply");
            attempt_failed(reason, now_ms);
          }
          return;
        }
      }
      break;
    case Phase::idle:
    case Phase::waiting:
      return;
  }
  if (watching()) check_time_out(now_ms);
}

void AlertPoster::start_attempt(std::int64_t now_ms) {
  ++attempts_;
  sent_ = 0;
  reply_ = ReplyReader{};
  deadline_ms_ = now_ms + timeout_ms_;
  phase_ = Phase::connecting;
  take_connection_outcome(connection_.open(url_.host, url_.port), now_ms);
}

void AlertPoster::take_connection_outcome(int outcome, std::int64_t now_ms) {
  if (outcome == EINPROGRESS) return;
  if (outcome == 0) {
    phase_ = Phase::sending;
    send_request(now_ms);
    return;
  }
  char reason[128];
  std::snprintf(reason, sizeof reason, "%s: %s",
                connection_.failed_step() == ConnectionStep::lookup ? "cannot resolve"
                                                                    : "cannot connect",
                error_text(outcome));
  attempt_failed(reason, now_ms);
}

void AlertPoster::send_request(std::int64_t now_ms) {
  if (const int error = connection_.send_some(request_.data(), request_.size(), sent_); error != 0) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "cannot send: %s", error_text(error));
    attempt_failed(reason, now_ms);
    return;
  }
  if (sent_ == request_.size()) phase_ = Phase::reading;
}

void AlertPoster::check_time_out(std::int64_t now_ms) {
  if (now_ms < deadline_ms_) return;
  static constexpr const char* kStepNames[] = {"", "connecting", "sending", "waiting for the reply", ""};
  char reason[96];
  std::snprintf(reason, sizeof reason, "timed out %s", kStepNames[static_cast<int>(phase_)]);
  attempt_failed(reason, now_ms);
}

void AlertPoster::attempt_failed(const char* reason, std::int64_t now_ms) {
  connection_.close();
  if (!failing_) console_.report_reason(url_.text, reason);
  failing_ = true;
  if (attempts_ >= kAlertPostAttempts) {
    char given_up[64];
    std::snprintf(given_up, sizeof given_up, "alert not delivered after %d attempts",
                  kAlertPostAttempts);
    console_.warn(url_.text, given_up);
    phase_ = Phase::idle;
    planner_.finished();
    return;
  }
  backoff_.failed(now_ms);
  phase_ = Phase::waiting;
}

void AlertPoster::delivered() {
  connection_.close();
  if (failing_) console_.notice(url_.text, "alerts delivered again");
  failing_ = false;
  phase_ = Phase::idle;
  planner_.finished();
}

}  // namespace bv
