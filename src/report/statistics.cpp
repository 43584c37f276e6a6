#include "report/statistics.h"

#include <ctime>

#include "report/counters.h"

namespace bv {

int format_statistics_line(const ReceptionStats& reception, int stations,
                           const UploadCounters& uploads, char (&out)[kStatisticsLineCapacity]) {
  char last_upload[64] = "never";
  if (uploads.last_success != 0) {
    std::tm utc{};
    const std::time_t when = uploads.last_success;
    gmtime_r(&when, &utc);
    std::snprintf(last_upload, sizeof last_upload, "%04d-%02d-%02d %02d:%02d:%02d",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
  }
  const CounterValues<std::uint64_t> counts = read_live_counters({reception, uploads});
  int length = std::snprintf(out, sizeof out, "Statistics: ");
  const auto put_group = [&](CounterGroup group) {
    for (const CounterField& field : kCounterFields) {
      if (field.group != group || field.line_before == nullptr) continue;
      length += std::snprintf(out + length, sizeof out - static_cast<std::size_t>(length),
                              "%s%llu%s", field.line_before,
                              static_cast<unsigned long long>(counts[field.id]), field.line_after);
    }
  };
  // The capacity holds every counter at its widest.
  put_group(CounterGroup::reception);
  length += std::snprintf(out + length, sizeof out - static_cast<std::size_t>(length),
                          "; stations %d", stations);
  put_group(CounterGroup::upload);
  length += std::snprintf(out + length, sizeof out - static_cast<std::size_t>(length),
                          "; last upload %s\n", last_upload);
  return length;
}

int append_forward_fields(const Forwarder& forwarder, int length,
                          char (&out)[kStatisticsLineCapacity]) {
  if (length <= 0) return length;
  --length;  // the line feed goes back at the end
  for (int i = 0; i < forwarder.view_count(); ++i) {
    const ForwardView view = forwarder.view(i);
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    char state[32];
    if (view.clients >= 0) {
      std::snprintf(state, sizeof state, "%d clients", view.clients);
    } else {
      std::snprintf(state, sizeof state, "%s", view.state);
    }
    const int added = std::snprintf(
        out + length, sizeof out - static_cast<std::size_t>(length),
        "; %s %s %s sent %llu, dropped %llu, errors %llu", view.clients >= 0 ? "listen" : "forward",
        view.name, state, count(view.counters.sent), count(view.counters.dropped),
        count(view.counters.errors));
    if (added < 0 || length + added >= static_cast<int>(sizeof out) - 1) break;
    length += added;
  }
  out[length++] = '\n';
  out[length] = '\0';
  return length;
}

void StatisticsReport::print_report() {
  int length = format_statistics_line(reception_, count_stations(table_), uploads_, line_);
  for (int i = 0; i < forwarder_count_; ++i) length = append_forward_fields(*forwarders_[i], length, line_);
  std::fwrite(line_, 1, static_cast<std::size_t>(length), out_);
  std::fflush(out_);
}

}  // namespace bv
