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
      post_(lookup),
      // The first cycle a whole interval after start-up, once the roster
      // holds what was heard meanwhile.
      next_ms_(clock.monotonic_ms() + interval_seconds * 1000LL) {
  status_.url = url_.text;
}

int RosterPusher::add_poll_fds(pollfd* fds, int capacity) { return post_.add_poll_fds(fds, capacity); }

int RosterPusher::wait_limit_ms(int longest) const {
  return post_.wait_limit_ms(longest, clock_.monotonic_ms());
}

void RosterPusher::run_task(std::int64_t now_ms) {
  if (watching()) {
    take_outcome(post_.check_time_out(now_ms));
    return;
  }
  if (now_ms < next_ms_) return;
  // Cycles keep to their interval; one that took long makes none up.
  while (next_ms_ <= now_ms) next_ms_ += interval_ms_;
  status_.last_attempt = clock_.now();
  take_outcome(
      post_.start(url_.host, url_.port, url_.path, document_(), now_ms, now_ms + timeout_ms_));
}

void RosterPusher::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  if (watching()) take_outcome(post_.after_poll(fds, count, now_ms));
}

void RosterPusher::take_outcome(JsonPost::Outcome outcome) {
  switch (outcome) {
    case JsonPost::Outcome::going:
      return;
    case JsonPost::Outcome::ok:
      status_.last_http_status = post_.status_code();
      finish("ok", nullptr);
      return;
    case JsonPost::Outcome::rejected:
      status_.last_http_status = post_.status_code();
      finish("rejected", post_.reason());
      return;
    case JsonPost::Outcome::failed:
      finish("failed", post_.reason());
      return;
  }
}

void RosterPusher::finish(const char* result, const char* error) {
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
