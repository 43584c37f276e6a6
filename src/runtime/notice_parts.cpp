// "--stats" and the service manager's notices: what the station says of its
// own running, on the console and to systemd.
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/timed_task.h"
#include "report/service_notify.h"
#include "runtime/part.h"
#include "vessels/table_texts.h"

namespace bv {
namespace {

class StatisticsPart final : public Part {
 public:
  explicit StatisticsPart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.stats_seconds > 0; }
  int start(const Settings& settings, MainLoop& loop) override {
    loop.every(settings.stats_seconds * 1000LL, context_.statistics, Beat::steady);
    return 0;
  }

 private:
  PartContext& context_;
};

// Ready once the input is open or waited for; a status line after each
// upload; the watchdog fed at half its time-out; stopping when told to stop.
class ServiceNoticesPart final : public Part {
 public:
  explicit ServiceNoticesPart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& /*settings*/) { return true; }
  int start(const Settings& /*settings*/, MainLoop& /*loop*/) override { return 0; }
  void begin(MainLoop& loop) override {
    ServiceNotifier& notifier = notifier_.emplace(read_notify_environment(), ::getpid());
    notifier.notify_ready();
    context_.upload_schedule.after_each_cycle(upload_status_task_);
    const std::int64_t watchdog_ms = notifier.watchdog_interval_ms();
    if (watchdog_ms > 0) loop.every(watchdog_ms / 2, watchdog_task_);
  }
  void before_stop(std::int64_t /*now_ms*/) override {
    if (notifier_) notifier_->notify_stopping();
  }

 private:
  void notify_upload_status(std::int64_t now_ms);
  void feed_watchdog(std::int64_t /*now_ms*/) { notifier_->notify_watchdog(); }

  PartContext& context_;
  std::optional<ServiceNotifier> notifier_;
  MemberTask<ServiceNoticesPart> upload_status_task_{*this, &ServiceNoticesPart::notify_upload_status};
  MemberTask<ServiceNoticesPart> watchdog_task_{*this, &ServiceNoticesPart::feed_watchdog};
};

void ServiceNoticesPart::notify_upload_status(std::int64_t /*now_ms*/) {
  const UploadCounters& uploads = context_.uploads;
  char code[24] = "";
  if (uploads.last_http_status != 0) {
    std::snprintf(code, sizeof code, " (HTTP %d)", uploads.last_http_status);
  }
  char line[kNotifyMessageCapacity];
  std::snprintf(line, sizeof line, "Last upload %s%s; %d ok, %d rejected, %lld failed; %d stations; %llu sentences",
                uploads.last_result != nullptr ? uploads.last_result : "none", code,
                uploads.succeeded, uploads.rejected, static_cast<long long>(uploads.failed),
                count_stations(context_.vessels.VesselTable),
                static_cast<unsigned long long>(context_.reception.stats.sentences_accepted));
  notifier_->notify_status(line);
}

}  // namespace

PartRow statistics_part() { return part_row<StatisticsPart>(); }
PartRow service_notices_part() { return part_row<ServiceNoticesPart>(); }

}  // namespace bv
