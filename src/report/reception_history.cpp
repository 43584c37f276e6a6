#include "report/reception_history.h"

#include "ais/position.h"
#include "common/clock_step.h"

namespace bv {

namespace {

std::int64_t period_start(std::int64_t now, std::int64_t length) {
  const std::int64_t rest = now % length;
  return now - (rest < 0 ? rest + length : rest);
}

template <typename Bucket, std::size_t N>
Bucket& slot_for(std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length) {
  std::int64_t index = (start / length) % static_cast<std::int64_t>(N);
  if (index < 0) index += N;
  return ring[static_cast<std::size_t>(index)];
}

template <typename Bucket, std::size_t N>
const Bucket* find(const std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length) {
  std::int64_t index = (start / length) % static_cast<std::int64_t>(N);
  if (index < 0) index += N;
  const Bucket& bucket = ring[static_cast<std::size_t>(index)];
  return bucket.start == start ? &bucket : nullptr;
}

// The bucket for start, emptied first when it still holds an older period.
template <typename Bucket, std::size_t N>
Bucket* take(std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length) {
  Bucket& bucket = slot_for(ring, start, length);
  if (bucket.start != start) {
    bucket = Bucket{};
    bucket.start = start;
  }
  return &bucket;
}

// Takes counts counted again back out of counts (distinct vessels cannot be
// taken out: the sets still hold them, so none is counted twice).
void take_out(PeriodCounts& counts, const PeriodCounts& again) {
  for (std::size_t i = 0; i < kCounterCount; ++i) {
    std::uint32_t& n = counts.value[i];
    n -= again.value[i] < n ? again.value[i] : n;
  }
}

std::uint32_t grown(std::uint64_t now, std::uint64_t before) {
  return now > before ? static_cast<std::uint32_t>(now - before) : 0;
}

}  // namespace

const char* range_class_name(int range_class) {
  static constexpr const char* kNames[kRangeClasses] = {"class_a", "class_b", "base_station"};
  return range_class >= 0 && range_class < kRangeClasses ? kNames[range_class] : "";
}

RunningTotals running_totals(const LiveCounters& live, std::uint64_t input_bytes) {
  RunningTotals totals;
  static_cast<CounterValues<std::uint64_t>&>(totals) = read_live_counters(live);
  totals.input_bytes = input_bytes;
  return totals;
}

RunningTotals operator+(const RunningTotals& a, const RunningTotals& b) {
  RunningTotals sum;
  for (std::size_t i = 0; i < kCounterCount; ++i) sum.value[i] = a.value[i] + b.value[i];
  sum.input_bytes = a.input_bytes + b.input_bytes;
  return sum;
}

ReceptionHistory::ReceptionHistory(StationPosition& position, std::time_t now)
    : position_(position), rings_(std::make_unique<Rings>()) {
  advance_to(now);
}

void ReceptionHistory::roll_minute(std::int64_t start) {
  minute_start_ = start;
  minute_ = take(rings_->minutes, start, 60);
  minute_set_.clear();
}

void ReceptionHistory::roll_hour(std::int64_t start) {
  if (hour_ != nullptr) judge_hour(*hour_);
  hour_start_ = start;
  hour_ = take(rings_->hours, start, 3600);
  hour_range_ = take(rings_->ranges, start, 3600);
  hour_set_.clear();
}

void ReceptionHistory::roll_day(std::int64_t start) {
  day_start_ = start;
  day_ = take(rings_->days, start, 86400);
  day_set_.clear();
}

void ReceptionHistory::advance_to(std::time_t now) {
  // Each compare is one branch: this runs for every message.
  if (now < minute_start_ + 60) {
    // A slip within the tolerance only makes the minute longer.
    if (now < minute_start_ - kClockStepToleranceMs / 1000) follow_clock_back(now);
    return;
  }
  roll_minute(period_start(now, 60));
  if (now >= hour_start_ + 3600) roll_hour(period_start(now, 3600));
  if (now >= day_start_ + 86400) roll_day(period_start(now, 86400));
}

void ReceptionHistory::follow_clock_back(std::time_t now) {
  const std::int64_t minute = period_start(now, 60);
  const std::int64_t hour = period_start(now, 3600);
  const std::int64_t day = period_start(now, 86400);
  Rings& rings = *rings_;
  ++clock_rewinds_;
  // The hour and day the clock is back in keep what they counted before
  // that minute.
  HourBucket& hour_slot = slot_for(rings.hours, hour, 3600);
  DayBucket& day_slot = slot_for(rings.days, day, 86400);
  HourBucket* kept_hour = hour_slot.start == hour ? &hour_slot : nullptr;
  DayBucket* kept_day = day_slot.start == day ? &day_slot : nullptr;
  for (MinuteBucket& bucket : rings.minutes) {
    if (bucket.start < minute) continue;
    // Later hours go whole, below.
    if (bucket.start < hour + 3600) {
      if (kept_hour != nullptr) take_out(kept_hour->counts, bucket.counts);
      if (kept_day != nullptr) take_out(kept_day->counts, bucket.counts);
    }
    bucket = MinuteBucket{};
  }
  for (HourBucket& bucket : rings.hours) {
    if (bucket.start <= hour) continue;
    if (kept_day != nullptr && bucket.start < day + 86400) take_out(kept_day->counts, bucket.counts);
    bucket = HourBucket{};
  }
  for (HourRange& bucket : rings.ranges) {
    if (bucket.start > hour) bucket = HourRange{};
  }
  for (DayBucket& bucket : rings.days) {
    if (bucket.start > day) bucket = DayBucket{};
  }
  // The minute starts afresh; the hour's and day's sets are kept, so a
  // vessel heard again is not counted again there.
  minute_start_ = minute;
  minute_ = take(rings.minutes, minute, 60);
  minute_set_.clear();
  hour_start_ = hour;
  hour_ = take(rings.hours, hour, 3600);
  hour_range_ = take(rings.ranges, hour, 3600);
  day_start_ = day;
  day_ = take(rings.days, day, 86400);
}

void ReceptionHistory::resume(std::time_t now, std::int64_t minute_start, std::int64_t hour_start,
                              std::int64_t day_start) {
  minute_start_ = minute_start;
  minute_ = take(rings_->minutes, minute_start, 60);
  hour_start_ = hour_start;
  hour_ = take(rings_->hours, hour_start, 3600);
  hour_range_ = take(rings_->ranges, hour_start, 3600);
  day_start_ = day_start;
  day_ = take(rings_->days, day_start, 86400);
  advance_to(now);
}

void ReceptionHistory::add(PeriodCounts& counts, const RunningTotals& delta) {
  for (const CounterField& field : kCounterFields) {
    if (field.state_slot >= 0) counts[field.id] += static_cast<std::uint32_t>(delta[field.id]);
  }
}

void ReceptionHistory::account(const RunningTotals& totals, std::time_t now) {
  advance_to(now);
  RunningTotals delta;
  for (std::size_t i = 0; i < kCounterCount; ++i) {
    delta.value[i] = grown(totals.value[i], last_totals_.value[i]);
  }
  add(minute_->counts, delta);
  add(hour_->counts, delta);
  add(day_->counts, delta);
  last_totals_ = totals;
}

void ReceptionHistory::after_message(const DecodedMessage& message, std::time_t now) {
  advance_to(now);
  // A message too short for its layout names no station: its MMSI or
  // position would be partly bits it never carried.
  if (!message.decoded || !message.complete) return;
  const bool has_position = message.has_position;
  const int latitude = message.latitude;
  const int longitude = message.longitude;
  if (message.own_ship) {
    // The receiver's own ship: where the station is, not something it heard.
    if (has_position && position_is_valid(latitude, longitude)) {
      position_.offer_fix({latitude, longitude}, PositionSource::own_ship_report);
    }
    return;
  }
  const int mmsi = message.mmsi;
  if (mmsi < 1 || mmsi > kMaxMmsi) return;
  const auto id = static_cast<std::uint32_t>(mmsi);
  // A station already counted this minute was counted this hour and today
  // then too: the larger sets, cold in the cache, are probed only for a
  // station new this minute.
  if (!minute_set_.contains(id)) {
    if (minute_set_.insert(id)) ++minute_->counts.vessels;
    if (hour_set_.insert(id)) ++hour_->counts.vessels;
    if (day_set_.insert(id)) ++day_->counts.vessels;
  }
  minute_->counts.vessels_overflow = minute_set_.overflow();
  hour_->counts.vessels_overflow = hour_set_.overflow();
  day_->counts.vessels_overflow = day_set_.overflow();
  // A repeated message says where a repeater heard it, not this station.
  if (!has_position || message.repeat != 0) return;
  switch (message.type) {
    case 1:
    case 2:
    case 3:
      mark_range(RangeClass::class_a, mmsi, latitude, longitude, now);
      break;
    case 4:
      mark_range(RangeClass::base_station, mmsi, latitude, longitude, now);
      break;
    case 18:
    case 19:
      mark_range(RangeClass::class_b, mmsi, latitude, longitude, now);
      break;
    default:
      // Aids to navigation, aircraft and long-range reports have no range
      // of their own.
      break;
  }
}

bool ReceptionHistory::mark_range(RangeClass range_class, int mmsi, int latitude, int longitude,
                                  std::time_t now) {
  if (!position_.known() || !position_is_valid(latitude, longitude)) return false;
  const DistanceBearing seen = distance_and_bearing(position_.point(), {latitude, longitude});
  if (seen.nautical_miles > kRangeLimitNm) return false;
  int sector = static_cast<int>(seen.bearing / 10);
  if (sector >= kSectors) sector = kSectors - 1;
  if (sector < 0) sector = 0;
  Sighting report;
  report.mmsi = static_cast<std::uint32_t>(mmsi);
  report.fixed = range_class == RangeClass::base_station;
  report.range_class = static_cast<std::uint8_t>(range_class);
  report.sector = static_cast<std::uint8_t>(sector);
  report.nautical_miles = static_cast<float>(seen.nautical_miles);
  report.where = {latitude, longitude};
  report.heard = now;
  Sighting earlier;
  switch (sightings_.offer(report, earlier)) {
    case SightingVerdict::first:
      return false;
    case SightingVerdict::agrees_with_unconfirmed:
      count_in_range(earlier);
      count_in_range(report);
      return true;
    case SightingVerdict::agrees:
      count_in_range(report);
      return true;
    case SightingVerdict::contradicts_track:
      set_aside(report);
      return false;
    case SightingVerdict::contradicts_unconfirmed:
      set_aside(earlier);
      return false;
  }
  return false;
}

void ReceptionHistory::count_in_range(const Sighting& sighting) {
  // A report held for agreement goes into the hour it was heard in while
  // that hour is kept, else into the current one.
  HourRange* range = hour_range_;
  HourBucket* hour = hour_;
  const std::int64_t heard_hour = period_start(sighting.heard, 3600);
  if (heard_hour != hour_start_) {
    HourRange& earlier_range = slot_for(rings_->ranges, heard_hour, 3600);
    HourBucket& earlier_hour = slot_for(rings_->hours, heard_hour, 3600);
    if (earlier_range.start == heard_hour && earlier_hour.start == heard_hour) {
      range = &earlier_range;
      hour = &earlier_hour;
    }
  }
  RangeMark& mark = range->range[sighting.range_class][sighting.sector];
  if (mark.mmsi == 0 || sighting.nautical_miles > mark.nautical_miles) {
    mark.nautical_miles = sighting.nautical_miles;
    mark.mmsi = sighting.mmsi;
  }
  if (sighting.nautical_miles > hour->range_nm_max) hour->range_nm_max = sighting.nautical_miles;
}

void ReceptionHistory::set_aside(const Sighting& sighting) {
  ++hour_range_->set_aside;
  hour_range_->last_set_aside = {sighting.nautical_miles, sighting.mmsi};
}

const MinuteBucket* ReceptionHistory::minute_bucket(std::int64_t start) const {
  return find(rings_->minutes, start, 60);
}
const HourBucket* ReceptionHistory::hour_bucket(std::int64_t start) const {
  return find(rings_->hours, start, 3600);
}
const HourRange* ReceptionHistory::hour_range(std::int64_t start) const {
  return find(rings_->ranges, start, 3600);
}
const DayBucket* ReceptionHistory::day_bucket(std::int64_t start) const {
  return find(rings_->days, start, 86400);
}

SectorRanges ReceptionHistory::range_over(std::int64_t seconds) const {
  SectorRanges out{};
  for (std::int64_t start = hour_start_; start > hour_start_ - seconds; start -= 3600) {
    const HourRange* bucket = hour_range(start);
    if (bucket == nullptr) continue;
    for (int c = 0; c < kRangeClasses; ++c) {
      for (int s = 0; s < kSectors; ++s) {
        const RangeMark& mark = bucket->range[c][s];
        RangeMark& best = out[c][s];
        if (mark.mmsi != 0 && (best.mmsi == 0 || mark.nautical_miles > best.nautical_miles)) {
          best = mark;
        }
      }
    }
  }
  return out;
}

SetAsideReports ReceptionHistory::set_aside_over(std::int64_t seconds) const {
  SetAsideReports out;
  for (std::int64_t start = hour_start_; start > hour_start_ - seconds; start -= 3600) {
    const HourRange* bucket = hour_range(start);
    if (bucket == nullptr || bucket->set_aside == 0) continue;
    if (out.count == 0) out.last = bucket->last_set_aside;  // the latest hour comes first
    out.count += bucket->set_aside;
  }
  return out;
}

std::int64_t ReceptionHistory::baseline(int hour_of_day, std::int64_t before_day_start) const {
  std::int64_t counts[7];
  int n = 0;
  for (int days_back = 1; days_back <= 7; ++days_back) {
    const HourBucket* bucket =
        hour_bucket(before_day_start - days_back * 86400LL + hour_of_day * 3600LL);
    if (bucket == nullptr) continue;
    // Sorted as they come in.
    std::int64_t value = bucket->counts.all_messages();
    int i = n++;
    while (i > 0 && counts[i - 1] > value) {
      counts[i] = counts[i - 1];
      --i;
    }
    counts[i] = value;
  }
  if (n < kBaselineDaysNeeded) return -1;
  return n % 2 == 1 ? counts[n / 2] : (counts[n / 2 - 1] + counts[n / 2]) / 2;
}

void ReceptionHistory::judge_hour(const HourBucket& ended) {
  const std::int64_t day_start = period_start(ended.start, 86400);
  const int hour_of_day = static_cast<int>((ended.start - day_start) / 3600);
  const std::int64_t usual = baseline(hour_of_day, day_start);
  if (usual < static_cast<std::int64_t>(kFadingQuietBelow)) {
    // No usual, or a quiet station: no judgement either way.
    fading_.low_hours = 0;
    return;
  }
  const std::int64_t heard = ended.counts.all_messages();
  if (2 * heard < usual) {
    if (fading_.low_hours == 0) fading_.since = ended.start;
    ++fading_.low_hours;
    fading_.percent = static_cast<int>(heard * 100 / usual);
    if (!fading_.warned && fading_.low_hours >= kFadingHours) {
      fading_.warned = true;
      fading_change_ = FadingChange::warned;
    }
    return;
  }
  fading_.low_hours = 0;
  if (fading_.warned) {
    fading_.warned = false;
    fading_change_ = FadingChange::cleared;
  }
}

}  // namespace bv
