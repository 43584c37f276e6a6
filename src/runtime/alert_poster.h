#pragma once
// "--alert-url=http://HOST[:PORT][/PATH]": each change the alert planner lets
// through posted as a small JSON object, beside the loop as the upload is (the
// name looked up, the connection made, the request sent and the reply read as
// the poll finds the socket ready), each attempt within the alert time-out,
// a failed one tried again with back-off, a few times, before the change is
// given up on. One at a time; reception never waits on it.
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/console.h"
#include "common/socket_watch.h"
#include "common/timed_task.h"
#include "net/backoff.h"
#include "net/json_post.h"
#include "net/name_lookup.h"
#include "report/alerts.h"

namespace bv {

struct AlertUrl {
  char text[256] = "";  // as given, for the messages
  char host[256] = "";  // without brackets
  int port = 80;
  char path[256] = "/";
};

// "http://HOST[:PORT][/PATH]", an IPv6 address in brackets; false when it is
// not one (another scheme, user information, a blank or control byte).
bool parse_alert_url(const char* text, AlertUrl& url);

// The JSON object posted for alert.
std::string alert_json(const Alert& alert, const char* station);

// Tries per change before it is given up on; the waits between double from 1 s.
inline constexpr int kAlertPostAttempts = 5;

class AlertPoster final : public SocketWatch, public TimedTask {
 public:
  AlertPoster(const AlertUrl& url, int timeout_seconds, AlertLimits limits, const char* station,
              const Console& console, NameLookup& lookup, Clock& clock);
  AlertPoster(const AlertPoster&) = delete;
  AlertPoster& operator=(const AlertPoster&) = delete;

  AlertPlanner& planner() { return planner_; }

  // At every step: a retry that is due, the time-out, the next change.
  void run_task(std::int64_t now_ms) override;

  bool watching() const override;
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

 private:
  void start_attempt(std::int64_t now_ms);
  void take_outcome(JsonPost::Outcome outcome, std::int64_t now_ms);
  void attempt_failed(const char* reason, std::int64_t now_ms);
  void delivered();

  AlertUrl url_;
  std::int64_t timeout_ms_;
  std::string station_;
  const Console& console_;
  Clock& clock_;
  AlertPlanner planner_;
  JsonPost post_;
  Backoff backoff_;
  bool waiting_ = false;  // for the next attempt, after one failed
  std::string body_;
  int attempts_ = 0;
  bool failing_ = false;  // said once when posting starts to fail
};

}  // namespace bv
