#include "net/json_post.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/error_text.h"
#include "common/version.h"

namespace bv {

JsonPost::Outcome JsonPost::start(const char* host, int port, const char* path,
                                  const std::string& body, std::int64_t /*now_ms*/,
                                  std::int64_t deadline_ms) {
  char port_text[16] = "";
  if (port != 80) std::snprintf(port_text, sizeof port_text, ":%d", port);
  const bool bracketed = std::strchr(host, ':') != nullptr;
  request_ = std::string("POST ") + path + " HTTP/1.1\r\nHost: " + (bracketed ? "[" : "") + host +
             (bracketed ? "]" : "") + port_text + "\r\nUser-Agent: bvuploader/" + kVersionText +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  sent_ = 0;
  reply_ = ReplyReader{};
  status_code_ = 0;
  reason_[0] = '\0';
  deadline_ms_ = deadline_ms;
  phase_ = Phase::connecting;
  return take_connection_outcome(connection_.open(host, port));
}

int JsonPost::add_poll_fds(pollfd* fds, int capacity) {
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

int JsonPost::wait_limit_ms(int longest, std::int64_t now_ms) const {
  if (!going()) return longest;
  const std::int64_t left = deadline_ms_ - now_ms;
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

JsonPost::Outcome JsonPost::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  const int fd = connection_.fd();
  const short revents = count > 0 && fd >= 0 && fds[0].fd == fd ? fds[0].revents : 0;
  Outcome outcome = Outcome::going;
  switch (phase_) {
    case Phase::connecting:
      outcome = take_connection_outcome(connection_.advance(revents));
      break;
    case Phase::sending:
      if (revents != 0) outcome = send_request();
      break;
    case Phase::reading:
      if (revents != 0) {
        const bool ended = reply_.read_available(fd);
        // The status line decides; the rest of the reply is not waited for.
        if (reply_.status_line_ended() || ended) {
          status_code_ = reply_.status_code();
          if (status_code_ / 100 == 2) return end(Outcome::ok);
          std::snprintf(reason_, sizeof reason_, "rejected: %s",
                        reply_.status_line()[0] != '\0' ? reply_.status_line() : "no reply");
          return end(status_code_ != 0 ? Outcome::rejected : Outcome::failed);
        }
      }
      break;
    case Phase::idle:
      return Outcome::going;
  }
  if (outcome != Outcome::going) return outcome;
  return check_time_out(now_ms);
}

JsonPost::Outcome JsonPost::check_time_out(std::int64_t now_ms) {
  if (!going() || now_ms < deadline_ms_) return Outcome::going;
  static constexpr const char* kStepNames[] = {"", "connecting", "sending", "waiting for the reply"};
  std::snprintf(reason_, sizeof reason_, "timed out %s", kStepNames[static_cast<int>(phase_)]);
  return end(Outcome::failed);
}

JsonPost::Outcome JsonPost::take_connection_outcome(int outcome) {
  if (outcome == EINPROGRESS) return Outcome::going;
  if (outcome == 0) {
    phase_ = Phase::sending;
    return send_request();
  }
  std::snprintf(reason_, sizeof reason_, "%s: %s",
                connection_.failed_step() == ConnectionStep::lookup ? "cannot resolve"
                                                                    : "cannot connect",
                error_text(outcome));
  return end(Outcome::failed);
}

JsonPost::Outcome JsonPost::send_request() {
  if (const int error = connection_.send_some(request_.data(), request_.size(), sent_); error != 0) {
    std::snprintf(reason_, sizeof reason_, "cannot send: %s", error_text(error));
    return end(Outcome::failed);
  }
  if (sent_ == request_.size()) phase_ = Phase::reading;
  return Outcome::going;
}

JsonPost::Outcome JsonPost::end(Outcome outcome) {
  connection_.close();
  phase_ = Phase::idle;
  request_.clear();
  request_.shrink_to_fit();
  return outcome;
}

}  // namespace bv
