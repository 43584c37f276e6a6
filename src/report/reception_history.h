#pragma once
// The station's reception over days: one-minute buckets for 48 hours,
// one-hour buckets for 90 days and one-day buckets for 90 days, all reserved
// at start-up. Counters are taken from the running totals (sentences, drops,
// messages, uploads) as time passes; each message that names a station (one
// of the decoded types, whole) adds its MMSI to exact sets
// of the vessels heard this minute, this hour and this UTC day, and a position
// report from a known station position may push out the range in its 10
// degree bearing sector once another report from the same station agrees
// with it (report/range_sightings.h). Nothing here allocates after
// construction.
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>

#include "ais/message_sink.h"
#include "ais/reception_stats.h"
#include "report/counters.h"
#include "report/mmsi_set.h"
#include "report/range_sightings.h"
#include "report/station_position.h"

namespace bv {

inline constexpr int kMinuteBuckets = 48 * 60;
inline constexpr int kHourBuckets = 90 * 24;
inline constexpr int kDayBuckets = 90;
inline constexpr int kSectors = 36;  // 10 degrees each, the first from 0 to 10
// The reception counts are taken into the buckets this often (and before a
// file is written); the messages and vessels as they are decoded.
inline constexpr std::int64_t kHistoryAccountIntervalMs = 1000;
// Class A (types 1 to 3), class B (18 and 19), base stations (type 4).
inline constexpr int kRangeClasses = 3;
// Farther than this is a bad fix, not reception.
inline constexpr double kRangeLimitNm = 2500.0;
// The most distinct MMSIs each set holds; more are counted as overflow.
inline constexpr std::uint32_t kVesselsPerMinuteLimit = 4096;
inline constexpr std::uint32_t kVesselsPerHourLimit = 16384;
inline constexpr std::uint32_t kVesselsPerDayLimit = 65536;

enum class RangeClass : int { class_a = 0, class_b = 1, base_station = 2 };
const char* range_class_name(int range_class);  // "class_a", "class_b", "base_station"

// What one bucket counts: the counters the history keeps (those with a
// state slot; the others stay 0), and the distinct vessels.
struct PeriodCounts : CounterValues<std::uint32_t> {
  std::uint32_t vessels = 0;  // distinct MMSIs
  std::uint32_t vessels_overflow = 0;
};

// The farthest position heard in a sector; mmsi 0 when none.
struct RangeMark {
  float nautical_miles = 0;
  std::uint32_t mmsi = 0;
};
using SectorRanges = std::array<std::array<RangeMark, kSectors>, kRangeClasses>;

// start is the first second of the period (UTC), -1 for a bucket never used.
struct MinuteBucket {
  std::int64_t start = -1;
  PeriodCounts counts;
};
struct HourBucket {
  std::int64_t start = -1;
  PeriodCounts counts;
  float range_nm_max = -1;  // the farthest mark of the hour; negative for none
};
// The marks per sector are kept for the last 7 days of hours only: nothing
// reads them further back, and they are most of an hour's bytes.
inline constexpr int kRangeHours = 7 * 24;
struct HourRange {
  std::int64_t start = -1;
  SectorRanges range{};
  // Reports left out of the range for want of agreement (set aside), and the
  // last of them.
  std::uint32_t set_aside = 0;
  RangeMark last_set_aside{};
};
struct DayBucket {
  std::int64_t start = -1;
  PeriodCounts counts;
};

// The running totals the counters are taken from.
struct RunningTotals : CounterValues<std::uint64_t> {
  std::uint64_t input_bytes = 0;  // for the counters only: no bucket counts it
};
RunningTotals running_totals(const LiveCounters& live, std::uint64_t input_bytes = 0);
RunningTotals operator+(const RunningTotals& a, const RunningTotals& b);

// Reports set aside over a period: how many, and the last (mmsi 0 for none).
struct SetAsideReports {
  std::uint32_t count = 0;
  RangeMark last{};
};

// Hours below half of the usual in a row before the warning.
inline constexpr int kFadingHours = 3;
// An hour whose usual count is below this never warns: a quiet station.
inline constexpr std::uint32_t kFadingQuietBelow = 30;
// The usual count of an hour of the day needs this many of the last 7 days.
inline constexpr int kBaselineDaysNeeded = 4;

class ReceptionHistory final : public MessageWatcher {
 public:
  // The history starts at now, empty; position says where the station is.
  ReceptionHistory(StationPosition& position, std::time_t now);
  ReceptionHistory(const ReceptionHistory&) = delete;
  ReceptionHistory& operator=(const ReceptionHistory&) = delete;

  // Each message that names a station: its MMSI into the sets, its position
  // into the range.
  void after_message(const DecodedMessage& message, std::time_t now) override;
  // Moves to now (rolling minutes, hours and days) and adds what the totals
  // have grown by since the last call. The first call only takes note.
  void account(const RunningTotals& totals, std::time_t now);
  // Moves to now without counting. A clock set back further than the
  // tolerance of a step is followed: what was counted from the minute it is
  // back in onwards comes out of that minute's hour and day, and every later
  // period is forgotten, so the time it passes again is counted once.
  void advance_to(std::time_t now);

  // A position heard at now, as after_message offers it to the range; true
  // when it counts (with the report it agreed with), false when it is
  // ignored, held for a report to agree with, or set aside.
  bool mark_range(RangeClass range_class, int mmsi, int latitude, int longitude, std::time_t now);

  const MinuteBucket* minute_bucket(std::int64_t start) const;
  const HourBucket* hour_bucket(std::int64_t start) const;
  const DayBucket* day_bucket(std::int64_t start) const;
  std::int64_t current_minute() const { return minute_start_; }
  std::int64_t current_hour() const { return hour_start_; }
  std::int64_t current_day() const { return day_start_; }

  std::uint32_t vessels_today() const { return day_set_.size(); }
  std::uint32_t vessels_this_hour() const { return hour_set_.size(); }

  // The farthest mark per class and sector over the hours starting after
  // now - seconds (the current one included; 7 days at most).
  SectorRanges range_over(std::int64_t seconds) const;
  const HourRange* hour_range(std::int64_t start) const;
  // The reports set aside over the same hours.
  SetAsideReports set_aside_over(std::int64_t seconds) const;

  // The usual messages in an hour of the day: the median over the same hour
  // on the last 7 days before day_start; -1 with fewer than kBaselineDaysNeeded.
  std::int64_t baseline(int hour_of_day, std::int64_t before_day_start) const;

  // The fading warning, decided as each hour ends.
  struct Fading {
    bool warned = false;
    int low_hours = 0;        // hours in a row below half the usual
    int percent = 0;          // the last hour's share of its usual, when warned
    std::int64_t since = 0;   // start of the first low hour of the warning
  };
  const Fading& fading() const { return fading_; }
  // What an hour's end changed: nothing, a new warning, or reception back.
  enum class FadingChange { none, warned, cleared };
  // Taken by the caller after account()/advance_to(): the last change, once.
  FadingChange take_fading_change() {
    const FadingChange change = fading_change_;
    fading_change_ = FadingChange::none;
    return change;
  }

  // For the state file.
  struct Rings;
  Rings& rings() { return *rings_; }
  const Rings& rings() const { return *rings_; }
  MmsiSet& minute_set() { return minute_set_; }
  MmsiSet& hour_set() { return hour_set_; }
  const MmsiSet& minute_set() const { return minute_set_; }
  const MmsiSet& hour_set() const { return hour_set_; }
  MmsiSet& day_set() { return day_set_; }
  const MmsiSet& day_set() const { return day_set_; }
  Fading& fading_state() { return fading_; }
  // The counters as earlier runs left them (from the state file), and as
  // they stand with this run's added (as last taken by account()).
  RunningTotals& earlier_totals() { return earlier_totals_; }
  const RunningTotals& earlier_totals() const { return earlier_totals_; }
  RunningTotals totals_so_far() const { return earlier_totals_ + last_totals_; }
  // How often the clock was followed back, forgetting later periods: a copy
  // of the rings kept elsewhere is then no longer theirs plus what follows.
  std::uint32_t clock_rewinds() const { return clock_rewinds_; }
  // After the rings and sets were filled from a state file: the current
  // periods are taken up again at now (a period that has passed is closed).
  void resume(std::time_t now, std::int64_t minute_start, std::int64_t hour_start,
              std::int64_t day_start);

 private:
  void follow_clock_back(std::time_t now);
  void roll_minute(std::int64_t start);
  void roll_hour(std::int64_t start);
  void roll_day(std::int64_t start);
  void judge_hour(const HourBucket& ended);
  void add(PeriodCounts& counts, const RunningTotals& delta);
  void count_in_range(const Sighting& sighting);
  void set_aside(const Sighting& sighting);

  StationPosition& position_;
  std::unique_ptr<Rings> rings_;
  MmsiSet minute_set_{kVesselsPerMinuteLimit};
  MmsiSet hour_set_{kVesselsPerHourLimit};
  MmsiSet day_set_{kVesselsPerDayLimit};
  std::int64_t minute_start_ = -1;
  std::int64_t hour_start_ = -1;
  std::int64_t day_start_ = -1;
  MinuteBucket* minute_ = nullptr;
  HourBucket* hour_ = nullptr;
  HourRange* hour_range_ = nullptr;
  DayBucket* day_ = nullptr;
  RunningTotals last_totals_{};
  RunningTotals earlier_totals_{};
  RangeSightings sightings_;
  Fading fading_{};
  FadingChange fading_change_ = FadingChange::none;
  std::uint32_t clock_rewinds_ = 0;
};

struct ReceptionHistory::Rings {
  std::array<MinuteBucket, kMinuteBuckets> minutes{};
  std::array<HourBucket, kHourBuckets> hours{};
  std::array<HourRange, kRangeHours> ranges{};
  std::array<DayBucket, kDayBuckets> days{};
};

}  // namespace bv
