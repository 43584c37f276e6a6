#include "report/history_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "report/json_document.h"
#include "report/public_view.h"

namespace bv {

namespace {

// The count columns of a series: the history's reception counters, the
// distinct vessels, then its upload counters.
struct CountColumn {
  const char* name;
  int counter;  // index in kCounterFields, or one of these
};
constexpr int kVesselsColumn = -1;
constexpr int kVesselsOverflowColumn = -2;
constexpr int kCountColumns = [] {
  int kept = 2;
  for (const CounterField& field : kCounterFields) kept += field.state_slot >= 0 ? 1 : 0;
  return kept;
}();
constexpr std::array<CountColumn, kCountColumns> kCountColumnList = [] {
  std::array<CountColumn, kCountColumns> columns{};
  int next = 0;
  for (const CounterGroup group : {CounterGroup::reception, CounterGroup::upload}) {
    if (group == CounterGroup::upload) {
      columns[next++] = {"vessels", kVesselsColumn};
      columns[next++] = {"vessels_overflow", kVesselsOverflowColumn};
    }
    for (std::size_t i = 0; i < kCounterCount; ++i) {
      const CounterField& field = kCounterFields[i];
      if (field.group == group && field.state_slot >= 0) {
        columns[next++] = {field.name, static_cast<int>(i)};
      }
    }
  }
  return columns;
}();

std::uint32_t count_column(const PeriodCounts& counts, int column) {
  const int counter = kCountColumnList[static_cast<std::size_t>(column)].counter;
  if (counter == kVesselsColumn) return counts.vessels;
  if (counter == kVesselsOverflowColumn) return counts.vessels_overflow;
  return counts.value[static_cast<std::size_t>(counter)];
}

// One column of a series: a value per period, null where no bucket is held
// (the program was not running).
template <typename Bucket, typename Value>
JsonDocument column(const Bucket* const* buckets, int count, Value value) {
  JsonDocument out = JsonDocument::array();
  for (int i = 0; i < count; ++i) {
    if (buckets[i] == nullptr) {
      out.push_back(nullptr);
    } else {
      out.push_back(value(*buckets[i]));
    }
  }
  return out;
}

// A series from the oldest period held to the current one.
template <typename Bucket, typename Find>
JsonDocument series(int capacity, std::int64_t step, std::int64_t current, Find find,
                    const ReceptionHistory* history = nullptr) {
  std::vector<const Bucket*> buckets(static_cast<std::size_t>(capacity), nullptr);
  int first = capacity - 1;  // index of the oldest bucket held
  for (int i = 0; i < capacity; ++i) {
    const std::int64_t start = current - static_cast<std::int64_t>(capacity - 1 - i) * step;
    buckets[static_cast<std::size_t>(i)] = find(start);
    if (buckets[static_cast<std::size_t>(i)] != nullptr && i < first) first = i;
  }
  const Bucket* const* held = buckets.data() + first;
  const int count = capacity - first;
  JsonDocument out = JsonDocument::object();
  out["start"] = current - static_cast<std::int64_t>(count - 1) * step;
  out["step"] = step;
  out["count"] = count;
  using C = const Bucket&;
  for (int c = 0; c < kCountColumns; ++c) {
    out[kCountColumnList[static_cast<std::size_t>(c)].name] =
        column(held, count, [c](C b) { return count_column(b.counts, c); });
  }
  if constexpr (std::is_same_v<Bucket, HourBucket>) {
    const bool known = history != nullptr;
    out["range_nm_max"] = column(held, count, [known](C b) -> JsonDocument {
      if (!known || b.range_nm_max < 0) return nullptr;
      return std::round(static_cast<double>(b.range_nm_max) * 100) / 100;
    });
  }
  return out;
}

JsonDocument sector_ranges(const SectorRanges& ranges, bool known) {
  JsonDocument out = JsonDocument::object();
  for (int c = 0; c < kRangeClasses; ++c) {
    JsonDocument sectors = JsonDocument::array();
    for (int s = 0; s < kSectors; ++s) {
      const RangeMark& mark = ranges[c][s];
      JsonDocument entry = JsonDocument::object();
      entry["from"] = s * 10;
      entry["to"] = s * 10 + 10;
      if (!known || mark.mmsi == 0) {
        entry["nm"] = nullptr;
        entry["mmsi"] = nullptr;
      } else {
        entry["nm"] = std::round(static_cast<double>(mark.nautical_miles) * 100) / 100;
        entry["mmsi"] = mark.mmsi;
      }
      sectors.push_back(std::move(entry));
    }
    out[range_class_name(c)] = std::move(sectors);
  }
  return out;
}

// The reports set aside over a period: how many, and the last of them.
JsonDocument set_aside_reports(const SetAsideReports& reports) {
  JsonDocument out = JsonDocument::object();
  out["count"] = reports.count;
  if (reports.last.mmsi == 0) {
    out["last_mmsi"] = nullptr;
    out["last_nm"] = nullptr;
  } else {
    out["last_mmsi"] = reports.last.mmsi;
    out["last_nm"] = std::round(static_cast<double>(reports.last.nautical_miles) * 100) / 100;
  }
  return out;
}

// A label value: backslash, double quote and line feed escaped.
std::string label_value(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '"') {
      out += '\\';
      out += *p;
    } else if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

class MetricsText {
 public:
  void family(const char* name, const char* type, const char* help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  void sample(const char* name, const char* label, const std::string& label_text, double value) {
    text_ += name;
    if (label != nullptr) {
      text_ += '{';
      text_ += label;
      text_ += "=\"";
      text_ += label_value(label_text.c_str());
      text_ += "\"}";
    }
    char number[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
      std::snprintf(number, sizeof number, " %.0f\n", value);
      text_ += number;
      return;
    }
    // The shortest text that reads back as the same double, as the JSON
    // documents print it: 44.42, not 44.420000000000002.
    const std::to_chars_result written = std::to_chars(number, number + sizeof number, value);
    text_ += ' ';
    text_.append(number, written.ptr);
    text_ += '\n';
  }
  void sample(const char* name, double value) { sample(name, nullptr, "", value); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// The fading warning as both ways of building the history write it.
JsonDocument fading_document(const ReceptionHistory::Fading& fading) {
  JsonDocument warning = JsonDocument::object();
  warning["active"] = fading.warned;
  warning["low_hours"] = fading.low_hours;
  warning["percent"] = fading.low_hours > 0 ? JsonDocument(fading.percent) : JsonDocument(nullptr);
  warning["since"] = fading.low_hours > 0 ? json_time_or_null(fading.since) : JsonDocument(nullptr);
  warning["since_utc"] =
      fading.low_hours > 0 ? json_utc_or_null(fading.since) : JsonDocument(nullptr);
  return warning;
}

}  // namespace

double range_nm_max(const ReceptionHistory& history, std::int64_t seconds) {
  double best = -1;
  for (const auto& sectors : history.range_over(seconds)) {
    for (const RangeMark& mark : sectors) {
      if (mark.mmsi != 0 && mark.nautical_miles > best) best = mark.nautical_miles;
    }
  }
  return best;
}

std::string format_history_document(const ReceptionHistory& history,
                                    const StationPosition& position, const char* version,
                                    std::time_t now) {
  JsonDocument document = JsonDocument::object();
  document["version"] = json_text_or_null(version, kStatusTextLimit);
  document["written"] = json_time_or_null(now);
  document["written_utc"] = json_utc_or_null(now);
  if (position.known()) {
    JsonDocument where = JsonDocument::object();
    where["latitude"] = position.point().latitude / 100000.0;
    where["longitude"] = position.point().longitude / 100000.0;
    where["source"] = position_source_name(position.source());
    document["station_position"] = std::move(where);
  } else {
    document["station_position"] = nullptr;
  }
  document["vessels_today"] = history.vessels_today();
  document["vessels_this_hour"] = history.vessels_this_hour();
  document["minutes"] = series<MinuteBucket>(
      kMinuteBuckets, 60, history.current_minute(),
      [&](std::int64_t start) { return history.minute_bucket(start); });
  document["hours"] = series<HourBucket>(
      kHourBuckets, 3600, history.current_hour(),
      [&](std::int64_t start) { return history.hour_bucket(start); },
      position.known() ? &history : nullptr);
  document["days"] = series<DayBucket>(kDayBuckets, 86400, history.current_day(),
                                       [&](std::int64_t start) { return history.day_bucket(start); });
  document["range_24h"] = sector_ranges(history.range_over(86400), position.known());
  document["range_7d"] = sector_ranges(history.range_over(7 * 86400), position.known());
  document["range_set_aside_24h"] = set_aside_reports(history.set_aside_over(86400));
  document["range_set_aside_7d"] = set_aside_reports(history.set_aside_over(7 * 86400));
  JsonDocument baseline = JsonDocument::array();
  for (int hour = 0; hour < 24; ++hour) {
    const std::int64_t usual = history.baseline(hour, history.current_day() + 86400);
    baseline.push_back(usual < 0 ? JsonDocument(nullptr) : JsonDocument(usual));
  }
  document["baseline"] = std::move(baseline);
  document["fading"] = fading_document(history.fading());
  return publish_json(document, true);
}

// ---------------------------------------------------------------------------
// The document built from the one before

namespace {

// What a closed period's texts were written from.
struct PeriodSnapshot {
  std::int64_t start = -1;  // -1: no bucket held, null in every column
  PeriodCounts counts{};
  float range_nm_max = 0;
};

// A value as the published documents print it.
void append_json(std::string& out, const JsonDocument& value) {
  out += value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char text[24];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

void append_member(std::string& out, const char* name, const JsonDocument& value) {
  out += ",\"";
  out += name;
  out += "\":";
  append_json(out, value);
}

PeriodSnapshot snapshot_of(const MinuteBucket* bucket) {
  PeriodSnapshot taken;
  if (bucket != nullptr) taken = {bucket->start, bucket->counts, 0};
  return taken;
}
PeriodSnapshot snapshot_of(const DayBucket* bucket) {
  PeriodSnapshot taken;
  if (bucket != nullptr) taken = {bucket->start, bucket->counts, 0};
  return taken;
}
PeriodSnapshot snapshot_of(const HourBucket* bucket) {
  PeriodSnapshot taken;
  if (bucket != nullptr) taken = {bucket->start, bucket->counts, bucket->range_nm_max};
  return taken;
}

bool same_period(const PeriodSnapshot& a, const PeriodSnapshot& b) {
  // PeriodCounts is all 32-bit counters: no padding to compare.
  return a.start == b.start && std::memcmp(&a.counts, &b.counts, sizeof a.counts) == 0 &&
         std::memcmp(&a.range_nm_max, &b.range_nm_max, sizeof a.range_nm_max) == 0;
}

}  // namespace

struct HistoryDocumentBuilder::Columns {
  Columns(int capacity_, std::int64_t step_, bool with_range_)
      : capacity(capacity_), step(step_), with_range(with_range_) {}

  const int capacity;
  const std::int64_t step;
  const bool with_range;  // the hours' range_nm_max column
  bool range_known = false;
  // The closed periods of the window, oldest first: held[i] is the period
  // starting at first + i * step.
  std::int64_t first = 0;
  std::vector<PeriodSnapshot> held;
  // Per column, each held period's value followed by a comma, and where
  // each one's text ends.
  std::string text[kCountColumns + 1];
  std::vector<std::uint32_t> ends[kCountColumns + 1];

  int column_count() const { return with_range ? kCountColumns + 1 : kCountColumns; }

  void clear() {
    held.clear();
    for (int c = 0; c < kCountColumns + 1; ++c) {
      text[c].clear();
      ends[c].clear();
    }
  }

  void drop_front(std::size_t periods) {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(periods));
    for (int c = 0; c < column_count(); ++c) {
      const std::uint32_t cut = ends[c][periods - 1];
      text[c].erase(0, cut);
      ends[c].erase(ends[c].begin(), ends[c].begin() + static_cast<std::ptrdiff_t>(periods));
      for (std::uint32_t& end : ends[c]) end -= cut;
    }
  }

  void keep_first(std::size_t periods) {
    if (periods >= held.size()) return;
    held.resize(periods);
    for (int c = 0; c < column_count(); ++c) {
      text[c].resize(periods == 0 ? 0 : ends[c][periods - 1]);
      ends[c].resize(periods);
    }
  }

  void append_value(std::string& out, const PeriodSnapshot& period, int column) const {
    // Its length known here: most values of a young history are null.
    static constexpr std::string_view kNull = "null";
    if (period.start < 0) {
      out += kNull;
    } else if (column < kCountColumns) {
      append_integer(out, count_column(period.counts, column));
    } else if (!range_known || period.range_nm_max < 0) {
      out += kNull;
    } else {
      append_json(out, std::round(static_cast<double>(period.range_nm_max) * 100) / 100);
    }
  }

  void add(const PeriodSnapshot& period) {
    held.push_back(period);
    for (int c = 0; c < column_count(); ++c) {
      append_value(text[c], period, c);
      text[c] += ',';
      ends[c].push_back(static_cast<std::uint32_t>(text[c].size()));
    }
  }

  // Brings the closed periods up to the window that ends with current,
  // writing again from the first whose counts are not what they were.
  template <typename Find>
  void refresh(std::int64_t current, Find find, bool known) {
    const std::int64_t window_start = current - static_cast<std::int64_t>(capacity - 1) * step;
    if (with_range && range_known != known) clear();
    range_known = known;
    if (held.empty() || first > window_start) {
      clear();
      first = window_start;
    } else if (first < window_start) {
      const auto gone = static_cast<std::size_t>((window_start - first) / step);
      if (gone >= held.size()) {
        clear();
      } else {
        drop_front(gone);
      }
      first = window_start;
    }
    std::size_t same = 0;
    for (; same < held.size(); ++same) {
      const std::int64_t start = first + static_cast<std::int64_t>(same) * step;
      if (start >= current || !same_period(held[same], snapshot_of(find(start)))) break;
    }
    keep_first(same);
    for (std::int64_t start = first + static_cast<std::int64_t>(held.size()) * step;
         start < current; start += step) {
      add(snapshot_of(find(start)));
    }
  }

  // The series object, as series() makes it.
  template <typename Find>
  void write(std::string& out, std::int64_t current, Find find) const {
    std::size_t oldest = 0;
    while (oldest < held.size() && held[oldest].start < 0) ++oldest;
    const auto count = static_cast<std::int64_t>(capacity) - static_cast<std::int64_t>(oldest);
    out += "{\"start\":";
    append_integer(out, current - (count - 1) * step);
    out += ",\"step\":";
    append_integer(out, step);
    out += ",\"count\":";
    append_integer(out, count);
    const PeriodSnapshot open = snapshot_of(find(current));
    for (int c = 0; c < column_count(); ++c) {
      out += ",\"";
      out += c < kCountColumns ? kCountColumnList[static_cast<std::size_t>(c)].name : "range_nm_max";
      out += "\":[";
      const std::size_t from = oldest == 0 ? 0 : ends[c][oldest - 1];
      out.append(text[c], from, std::string::npos);
      append_value(out, open, c);
      out += ']';
    }
    out += '}';
  }
};

HistoryDocumentBuilder::HistoryDocumentBuilder()
    : minutes_(std::make_unique<Columns>(kMinuteBuckets, 60, false)),
      hours_(std::make_unique<Columns>(kHourBuckets, 3600, true)),
      days_(std::make_unique<Columns>(kDayBuckets, 86400, false)) {}

HistoryDocumentBuilder::~HistoryDocumentBuilder() = default;

std::string HistoryDocumentBuilder::build(const ReceptionHistory& history,
                                          const StationPosition& position, const char* version,
                                          std::time_t now, bool public_view) {
  const auto minute = [&](std::int64_t start) { return history.minute_bucket(start); };
  const auto hour = [&](std::int64_t start) { return history.hour_bucket(start); };
  const auto day = [&](std::int64_t start) { return history.day_bucket(start); };
  const bool known = position.known();
  minutes_->refresh(history.current_minute(), minute, false);
  hours_->refresh(history.current_hour(), hour, known);
  days_->refresh(history.current_day(), day, false);

  std::string out;
  out.reserve(last_size_ + 4096);
  out += "{\"version\":";
  append_json(out, json_text_or_null(version, kStatusTextLimit));
  append_member(out, "written", json_time_or_null(now));
  append_member(out, "written_utc", json_utc_or_null(now));
  if (known) {
    JsonDocument where = JsonDocument::object();
    const double latitude = position.point().latitude / 100000.0;
    const double longitude = position.point().longitude / 100000.0;
    where["latitude"] = public_view ? public_degrees(latitude) : latitude;
    where["longitude"] = public_view ? public_degrees(longitude) : longitude;
    where["source"] = position_source_name(position.source());
    append_member(out, "station_position", where);
  } else {
    append_member(out, "station_position", nullptr);
  }
  out += ",\"vessels_today\":";
  append_integer(out, history.vessels_today());
  out += ",\"vessels_this_hour\":";
  append_integer(out, history.vessels_this_hour());
  out += ",\"minutes\":";
  minutes_->write(out, history.current_minute(), minute);
  out += ",\"hours\":";
  hours_->write(out, history.current_hour(), hour);
  out += ",\"days\":";
  days_->write(out, history.current_day(), day);
  append_member(out, "range_24h", sector_ranges(history.range_over(86400), known));
  append_member(out, "range_7d", sector_ranges(history.range_over(7 * 86400), known));
  append_member(out, "range_set_aside_24h", set_aside_reports(history.set_aside_over(86400)));
  append_member(out, "range_set_aside_7d", set_aside_reports(history.set_aside_over(7 * 86400)));
  out += ",\"baseline\":[";
  for (int hour_of_day = 0; hour_of_day < 24; ++hour_of_day) {
    if (hour_of_day > 0) out += ',';
    const std::int64_t usual = history.baseline(hour_of_day, history.current_day() + 86400);
    if (usual < 0) {
      out += "null";
    } else {
      append_integer(out, usual);
    }
  }
  out += ']';
  append_member(out, "fading", fading_document(history.fading()));
  out += "}\n";
  last_size_ = out.size();
  return out;
}

namespace {

const CounterFamily& counter_family(const char* name) {
  for (const CounterFamily& family : kCounterFamilies) {
    if (std::strcmp(family.name, name) == 0) return family;
  }
  return kCounterFamilies[0];  // every row names one of them
}

// The counters of group with a metric, each family's help before its first
// sample; earlier runs' totals added to this run's.
void put_counter_metrics(MetricsText& m, CounterGroup group,
                         const CounterValues<std::uint64_t>& counts, const RunningTotals& earlier) {
  const char* open_family = nullptr;
  for (const CounterField& field : kCounterFields) {
    if (field.group != group || field.metric == nullptr) continue;
    const CounterFamily& family = counter_family(field.metric);
    if (open_family == nullptr || std::strcmp(open_family, field.metric) != 0) {
      m.family(family.name, "counter", family.help);
      open_family = field.metric;
    }
    const double value = static_cast<double>(earlier[field.id]) + static_cast<double>(counts[field.id]);
    m.sample(family.name, family.label, field.metric_label_value != nullptr ? field.metric_label_value : "",
             value);
  }
}

}  // namespace

std::string format_metrics(const MetricsSources& sources) {
  const ReceptionHistory* history = sources.history;
  // Counted on from earlier runs when the state file carried their totals.
  const RunningTotals earlier = history != nullptr ? history->earlier_totals() : RunningTotals{};
  const CounterValues<std::uint64_t> counts = read_live_counters({sources.reception, sources.uploads});
  MetricsText m;
  put_counter_metrics(m, CounterGroup::reception, counts, earlier);
  m.family("bvuploader_input_bytes_total", "counter",
           "Bytes read from the input, since start-up or, with a state file, since it began.");
  m.sample("bvuploader_input_bytes_total",
           static_cast<double>(earlier.input_bytes) + static_cast<double>(sources.input_bytes));
  put_counter_metrics(m, CounterGroup::upload, counts, earlier);
  m.family("bvuploader_forwarded_total", "counter",
           "Sentences sent to each forwarding destination, since start-up.");
  for (const Forwarder* forwarder : {sources.forwarder, sources.json_forwarder}) {
    const int destinations = forwarder != nullptr ? forwarder->view_count() : 0;
    for (int i = 0; i < destinations; ++i) {
      const ForwardView view = forwarder->view(i);
      m.sample("bvuploader_forwarded_total", "destination", view.name != nullptr ? view.name : "",
               static_cast<double>(view.counters.sent));
    }
  }
  m.family("bvuploader_input_up", "gauge", "1 while the input is open, 0 while it is lost or awaited.");
  m.sample("bvuploader_input_up", sources.input_open ? 1 : 0);
  m.family("bvuploader_stations_in_table", "gauge", "Stations in the table of 100.");
  m.sample("bvuploader_stations_in_table", count_stations(sources.table));
  const bool position_known = sources.position.known();
  m.family("bvuploader_station_position_known", "gauge", "1 when the station's position is known.");
  m.sample("bvuploader_station_position_known", position_known ? 1 : 0);
  if (history != nullptr) {
    m.family("bvuploader_vessels_today", "gauge", "Distinct MMSIs heard since UTC midnight.");
    m.sample("bvuploader_vessels_today", history->vessels_today());
    m.family("bvuploader_vessels_this_hour", "gauge", "Distinct MMSIs heard this hour.");
    m.sample("bvuploader_vessels_this_hour", history->vessels_this_hour());
    m.family("bvuploader_reception_fading", "gauge",
             "1 while reception is below half of the usual for 3 hours or more.");
    m.sample("bvuploader_reception_fading", history->fading().warned ? 1 : 0);
    const double range = position_known ? range_nm_max(*history, 86400) : -1;
    m.family("bvuploader_range_nm_max_24h", "gauge",
             "Farthest position heard in the last 24 hours, nautical miles; absent without one.");
    if (range >= 0) m.sample("bvuploader_range_nm_max_24h", std::round(range * 100) / 100);
  }
  return m.text();
}

}  // namespace bv
