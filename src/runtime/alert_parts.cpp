// "--alert-command", "--alert-url" and "--push": what the station says of
// itself to others, each beside the loop, run at every step for its time-outs.
#include <cstdio>
#include <optional>

#include "runtime/alert_poster.h"
#include "runtime/alert_runner.h"
#include "runtime/part.h"
#include "runtime/roster_pusher.h"

namespace bv {
namespace {

// The changes of the station's health, told to Sender (a runner or a poster).
template <class Sender>
class AlertPart : public Part {
 public:
  explicit AlertPart(PartContext& context) : context_(context) {
    std::snprintf(station_, sizeof station_, "BU%d", context.identity.StationSerial);
  }
  void begin(MainLoop& loop) override {
    if (sender_) loop.every(0, *sender_);
  }
  bool reads_health() const override { return sender_.has_value(); }
  void observe(const StationHealth& health) override {
    if (sender_) sender_->planner().observe(health);
  }
  void announce(const HealthPart& change) override {
    if (sender_) sender_->planner().announce(change);
  }

 protected:
  static AlertLimits limits(const Settings& settings) {
    return {.part_interval_ms = settings.alert_interval_seconds * 1000LL};
  }
  PartContext& context_;
  char station_[16];
  std::optional<Sender> sender_;
};

class AlertCommandPart final : public AlertPart<AlertRunner> {
 public:
  using AlertPart::AlertPart;
  static bool wanted(const Settings& settings) { return settings.alert_command[0] != '\0'; }
  int start(const Settings& settings, MainLoop& loop) override {
    AlertRunner& runner = sender_.emplace(settings.alert_command, settings.alert_timeout_seconds,
                                          limits(settings), station_, context_.console);
    runner.check_command();
    loop.watch_sockets(runner);
    return 0;
  }
};

class AlertUrlPart final : public AlertPart<AlertPoster> {
 public:
  using AlertPart::AlertPart;
  static bool wanted(const Settings& settings) { return settings.alert_url[0] != '\0'; }
  int start(const Settings& settings, MainLoop& loop) override {
    AlertUrl url;
    if (!parse_alert_url(settings.alert_url, url)) return 0;
    loop.watch_sockets(sender_.emplace(url, settings.alert_timeout_seconds, limits(settings),
                                       station_, context_.console, context_.lookup,
                                       context_.clock));
    return 0;
  }
};

class RosterPushPart final : public Part {
 public:
  explicit RosterPushPart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.push_url[0] != '\0'; }
  int start(const Settings& settings, MainLoop& loop) override {
    AlertUrl url;
    if (!parse_alert_url(settings.push_url, url)) return 0;
    loop.watch_sockets(pusher_.emplace(url, settings.push_interval_seconds,
                                       context_.roster_document, context_.console,
                                       context_.lookup, context_.clock));
    return 0;
  }
  void begin(MainLoop& loop) override {
    if (pusher_) loop.every(0, *pusher_);
  }
  void describe(StatusDocument& document) const override {
    if (pusher_) document.put_push(pusher_->status());
  }

 private:
  PartContext& context_;
  std::optional<RosterPusher> pusher_;
};

}  // namespace

PartRow alert_command_part() { return part_row<AlertCommandPart>(); }
PartRow alert_url_part() { return part_row<AlertUrlPart>(); }
PartRow roster_push_part() { return part_row<RosterPushPart>(); }

}  // namespace bv
