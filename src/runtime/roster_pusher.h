#pragma once
// "--push=http://HOST[:PORT][/PATH]": the roster's JSON document posted every
// "--push-interval" seconds, beside the loop as the upload is (the name looked
// up through the loop's resolver, the connection made, the request sent and
// the reply's status line read as the poll finds the socket ready), each
// cycle within its time-out and never more than one at a time. A failed cycle
// is not tried again: the next one brings the roster as it then stands.
// Reception never waits on it.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/console.h"
#include "common/socket_watch.h"
#include "common/timed_task.h"
#include "net/http_reply.h"
#include "net/name_lookup.h"
#include "net/json_post.h"
#include "report/status_file.h"
#include "runtime/alert_poster.h"

namespace bv {

// The longest a push cycle may take, unless the interval is shorter.
inline constexpr int kPushTimeoutSeconds = 10;

class RosterPusher final : public SocketWatch, public TimedTask {
 public:
  using Document = std::function<std::string()>;
  // url as parse_alert_url reads it; document gives the body at each cycle.
  RosterPusher(const AlertUrl& url, int interval_seconds, Document document,
               const Console& console, NameLookup& lookup, Clock& clock);
  RosterPusher(const RosterPusher&) = delete;
  RosterPusher& operator=(const RosterPusher&) = delete;

  // At every step: the next cycle when due, the time-out of the one going on.
  void run_task(std::int64_t now_ms) override;

  bool watching() const override { return post_.going(); }
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

  // The cycles so far, for the status document.
  const PushStatus& status() const { return status_; }

 private:
  void take_outcome(JsonPost::Outcome outcome);
  void finish(const char* result, const char* error);

  AlertUrl url_;
  std::int64_t interval_ms_;
  std::int64_t timeout_ms_;
  Document document_;
  const Console& console_;
  Clock& clock_;
  JsonPost post_;
  std::int64_t next_ms_;
  PushStatus status_{};
  // The failure last said on the console; empty while pushes succeed.
  std::string reported_;
};

}  // namespace bv
