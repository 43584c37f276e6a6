#include "report/alerts.h"

#include <cstdio>
#include <cstring>

namespace bv {

namespace {

template <std::size_t N>
void copy_text(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

}  // namespace

AlertPlanner::AlertPlanner(AlertLimits limits) : limits_(limits) {
  if (limits_.burst < 1) limits_.burst = 1;
  if (limits_.burst > kAlertBurstCapacity) limits_.burst = kAlertBurstCapacity;
}

AlertPlanner::Track* AlertPlanner::track_for(const HealthPart& part) {
  const char* name = part.name != nullptr ? part.name : "";
  for (Track& track : tracks_) {
    if (track.used && std::strcmp(track.part, part.part) == 0 &&
        std::strncmp(track.name, name, sizeof track.name - 1) == 0) {
      return &track;
    }
  }
  for (Track& track : tracks_) {
    if (!track.used) {
      track.used = true;
      copy_text(track.part, part.part);
      copy_text(track.name, name);
      return &track;
    }
  }
  return nullptr;
}

void AlertPlanner::observe(const StationHealth& health) {
  for (int i = 0; i < health.part_count(); ++i) observe(&health.part(i), 1);
}

void AlertPlanner::observe(const HealthPart* parts, int count) {
  for (int i = 0; i < count; ++i) {
    const HealthPart& part = parts[i];
    // A part waiting on its own start-up or on a receiver just reopened says
    // nothing yet; what waits to be told keeps waiting.
    if (part.level == HealthLevel::starting) continue;
    Track* track = track_for(part);
    if (track == nullptr) continue;
    const bool quiet_start = track->told == HealthLevel::starting && part.level == HealthLevel::ok;
    if (track->waiting && track->announced && part.level == track->alert.level) continue;
    track->announced = false;
    if (part.level == track->told || quiet_start) {
      track->waiting = false;  // taken back before it went out
      continue;
    }
    queue(*track, part);
  }
}

void AlertPlanner::announce(const HealthPart& part) {
  Track* track = track_for(part);
  if (track == nullptr) return;
  queue(*track, part);
  track->announced = true;
}

void AlertPlanner::queue(Track& track, const HealthPart& part) {
  if (!track.waiting) track.order = next_order_++;
  track.waiting = true;
  Alert& alert = track.alert;
  copy_text(alert.part, track.part);
  copy_text(alert.name, track.name);
  alert.level = part.level;
  alert.previous = track.told;
  copy_text(alert.reason, part.reason);
  alert.time = part.since;
}

bool AlertPlanner::burst_allows(std::int64_t now_ms) const {
  if (run_count_ < limits_.burst) return true;
  // The ring is full: run_next_ holds the oldest start.
  return now_ms - run_starts_ms_[run_next_] >= limits_.burst_window_ms;
}

const Alert* AlertPlanner::start_next(std::int64_t now_ms) {
  if (delivering_ || !burst_allows(now_ms)) return nullptr;
  Track* next = nullptr;
  for (Track& track : tracks_) {
    if (!track.waiting) continue;
    // A part within its interval lets the others go first.
    if (track.ran && now_ms - track.last_run_ms < limits_.part_interval_ms) continue;
    if (next == nullptr || track.order < next->order) next = &track;
  }
  if (next == nullptr) return nullptr;
  next->waiting = false;
  next->announced = false;
  next->told = next->alert.level;
  next->ran = true;
  next->last_run_ms = now_ms;
  run_starts_ms_[run_next_] = now_ms;
  run_next_ = (run_next_ + 1) % limits_.burst;
  if (run_count_ < limits_.burst) ++run_count_;
  current_ = next->alert;
  delivering_ = true;
  return &current_;
}

int AlertPlanner::waiting() const {
  int count = 0;
  for (const Track& track : tracks_) count += track.waiting ? 1 : 0;
  return count;
}

}  // namespace bv
