#pragma once
// What the alerts deliver, and when: from the health judge's parts, each
// change of a part's level becomes one alert, delivered one at a time, the
// latest level of each part winning while it waits, at most one per part in
// a given interval and a few in any ten minutes over all parts. Pure: the
// times come in, nothing here runs anything.
//
// What counts as a change: "starting" is never told (it is the judge's
// patience, not news); a part leaving "starting" is told unless it becomes
// "ok" having never been told anything else (the start-up, or a receiver
// reopened after an alert that was taken back before it went out); every
// other level unlike the last one told is told. A change taken back before
// its alert could go out is dropped.
#include <cstdint>
#include <ctime>

#include "report/station_health.h"

namespace bv {

inline constexpr int kAlertNameCapacity = 160;

// One change, as delivered.
struct Alert {
  char part[16] = "";
  char name[kAlertNameCapacity] = "";  // empty when the part has no name
  HealthLevel level = HealthLevel::ok;
  HealthLevel previous = HealthLevel::starting;  // the last level told, or starting
  char reason[kHealthReasonCapacity] = "";
  std::time_t time = 0;  // wall clock when the part took this level
};

// The limits; the defaults are the program's.
struct AlertLimits {
  std::int64_t part_interval_ms = 60 * 1000;  // fewest between two runs for one part
  int burst = 10;                             // most runs in any window...
  std::int64_t burst_window_ms = 10 * 60 * 1000;  // ...this long, over all parts
};

inline constexpr int kAlertBurstCapacity = 32;

class AlertPlanner {
 public:
  explicit AlertPlanner(AlertLimits limits = {});

  // Takes in the judge's latest verdicts.
  void observe(const StationHealth& health);
  void observe(const HealthPart* parts, int count);
  // A happening the part's level does not show (the station's position
  // moved): told once, as a change would be, whatever the level.
  void announce(const HealthPart& part);

  // The next alert to deliver now, or null: none waits, one is being
  // delivered, or the limits hold the waiting ones back. A non-null alert
  // counts as started; finished() ends it.
  const Alert* start_next(std::int64_t now_ms);
  void finished() { delivering_ = false; }
  bool delivering() const { return delivering_; }

  // How many changes wait to be delivered.
  int waiting() const;

 private:
  struct Track {
    bool used = false;
    char part[16] = "";
    char name[kAlertNameCapacity] = "";
    HealthLevel told = HealthLevel::starting;  // the last level delivered
    bool waiting = false;
    bool announced = false;  // what waits is an announcement: the level does not take it back
    std::uint64_t order = 0;  // when it began to wait: the delivery order
    Alert alert;              // the latest change, while waiting
    std::int64_t last_run_ms = 0;
    bool ran = false;
  };

  Track* track_for(const HealthPart& part);
  // The part's change waits in its track to be told, in its turn.
  void queue(Track& track, const HealthPart& part);
  bool burst_allows(std::int64_t now_ms) const;

  AlertLimits limits_;
  Track tracks_[kMaxHealthParts] = {};
  std::uint64_t next_order_ = 1;
  bool delivering_ = false;
  Alert current_;
  std::int64_t run_starts_ms_[kAlertBurstCapacity] = {};
  int run_count_ = 0;  // runs noted in the ring, at most burst
  int run_next_ = 0;
};

}  // namespace bv
