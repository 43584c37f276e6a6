#include "runtime/roster_pusher.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/error_text.h"
#include "common/version.h"

namespace bv {

RosterPusher::RosterPusher(const AlertUrl& url, int interval_seconds, Document document,
                           const Console& console, NameLookup& lookup, Clock& clock)
    : url_(url),
      interval_ms_(interval_seconds * 1000LL),
      timeout_ms_((interval_seconds < kPushTimeoutSeconds ? interval_seconds : kPushTimeoutSeconds) *
                  1000LL),
      document_(std::move(document)),
      console_(console),
      clock_(clock),
      connection_(lookup),
      // The first cycle a whole interval after start-up, once the roster
      // holds what was heard meanwhile.
      next_ms_(clock.monotonic_ms() + interval_seconds * 1000LL) {
  status_.url = url_.text;
}

int RosterPusher::add_poll_fds(pollfd* fds, int capacity) {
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

int RosterPusher::wait_limit_ms(int longest) const {
  if (!watching()) return longest;
  const std::int64_t left = deadline_ms_ - clock_.monotonic_ms();
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

void RosterPusher::run_task(std::int64_t now_ms) {
  if (watching()) {
    if (now_ms >= deadline_ms_) {
      static constexpr const char* kSteps[] = {"", "connecting", "sending", "waiting for the reply"};
      char reason[64];
      std::snprintf(reason, sizeof reason, "timed out %s", kSteps[static_cast<int>(phase_)]);
      finish("failed", reason);
    }
    return;
  }
  if (now_ms < next_ms_) return;
  // Cycles keep to their interval; one that took long makes none up.
  while (next_ms_ <= now_ms) next_ms_ += interval_ms_;
  start_cycle(now_ms);
}

void RosterPusher::start_cycle(std::int64_t now_ms) {
  const std::string body = document_();
  char port[16] = "";
  if (url_.port != 80) std::snprintf(port, sizeof port, ":%d", url_.port);
  const bool bracketed = std::strchr(url_.host, ':') != nullptr;
  request_ = std::string("POST ") + url_.path + " HTTP/1.1\r\nHost: " + (bracketed ? "[" : "") +
             url_.host + (bracketed ? "]" : "") + port + "\r\nUser-Agent: bvuploader/" +
             kVersionText + "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  sent_ = 0;
  reply_ = ReplyReader{};
  status_.last_attempt = clock_.now();
  deadline_ms_ = now_ms + timeout_ms_;
  phase_ = Phase::connecting;
  take_connection_outcome(connection_.open(url_.host, url_.port), now_ms);
}

void RosterPusher::take_connection_outcome(int outcome, std::int64_t now_ms) {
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
  finish("failed", reason);
}

void RosterPusher::send_request(std::int64_t /*now_ms*/) {
  if (const int error = connection_.send_some(request_.data(), request_.size(), sent_); error != 0) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "cannot send: %s", error_text(error));
    finish("failed", reason);
    return;
  }
  if (sent_ == request_.size()) phase_ = Phase::reading;
}

void RosterPusher::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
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
          status_.last_http_status = reply_.status_code();
          if (reply_.status_code() / 100 == 2) {
            finish("ok", nullptr);
          } else {
            char reason[ReplyReader::kStatusLineCapacity + 16];
            std::snprintf(reason, sizeof reason, "rejected: %s",
                          reply_.status_line()[0] != '\0' ? reply_.status_line() : "no reply");
            finish(reply_.status_code() != 0 ? "rejected" : "failed", reason);
          }
        }
      }
      break;
    case Phase::idle:
      return;
  }
  if (watching() && now_ms >= deadline_ms_) run_task(now_ms);
}

void RosterPusher::finish(const char* result, const char* error) {
  connection_.close();
  phase_ = Phase::idle;
  request_.clear();
  request_.shrink_to_fit();
  status_.last_result = result;
  if (error == nullptr) {
    ++status_.ok;
    if (!reported_.empty()) console_.notice(url_.text, "roster pushed again");
    reported_.clear();
    return;
  }
  if (std::strcmp(result, "failed") == 0) status_.last_http_status = 0;
  ++status_.failed;
  std::snprintf(status_.last_error, sizeof status_.last_error, "%s", error);
  status_.last_error_at = clock_.now();
  // Said when pushing starts to fail, and again when it fails another way.
  if (reported_ != error) console_.report_reason(url_.text, error);
  reported_ = error;
}

}  // namespace bv
