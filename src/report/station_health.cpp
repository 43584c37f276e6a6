#include "report/station_health.h"

#include <cstdio>
#include <cstring>

#include "common/error_text.h"

namespace bv {

namespace {

// Slots: the receiver, the upload, the destinations and the listening port
// by their place in the forwarder's list, then position and reception.
constexpr int kReceiverSlot = 0;
constexpr int kUploadSlot = 1;
constexpr int kForwardSlot = 2;
constexpr int kPositionSlot = kForwardSlot + kMaxForwardViews;
constexpr int kReceptionSlot = kPositionSlot + 1;

bool same(const char* text, const char* expected) {
  return text != nullptr && std::strcmp(text, expected) == 0;
}

// Appends to reason, keeping it terminated within its capacity.
void append(char (&reason)[kHealthReasonCapacity], const char* format, auto... values) {
  const std::size_t used = std::strlen(reason);
  if (used + 1 >= sizeof reason) return;
  std::snprintf(reason + used, sizeof reason - used, format, values...);
}

}  // namespace

const char* health_level_name(HealthLevel level) {
  static constexpr const char* kNames[] = {"ok", "starting", "warn", "bad"};
  return kNames[static_cast<int>(level)];
}

void RecentCount::note(std::uint64_t total, std::int64_t minute) {
  constexpr int kSlots = kDropWindowMinutes + 1;
  if (minute_ < 0) {
    for (std::uint64_t& mark : marks_) mark = total;
  } else if (minute > minute_) {
    // Minutes passed unseen take the total as it last stood: what came since
    // counts as recent.
    const std::int64_t first = minute - minute_ > kSlots ? minute - kSlots + 1 : minute_ + 1;
    for (std::int64_t m = first; m <= minute; ++m) marks_[m % kSlots] = last_total_;
  }
  if (minute > minute_) minute_ = minute;
  last_total_ = total;
}

std::uint64_t RecentCount::recent(std::uint64_t total) const {
  if (minute_ < 0) return 0;
  const std::uint64_t then = marks_[(minute_ + 1) % (kDropWindowMinutes + 1)];
  return total > then ? total - then : 0;
}

StationHealth::StationHealth(std::int64_t start_ms, std::time_t started)
    : start_ms_(start_ms), since_(started) {}

HealthPart& StationHealth::add(int slot, const char* part, const char* name, HealthLevel level,
                               std::time_t now) {
  Slot& kept = slots_[slot];
  if (!kept.judged || kept.level != level) kept.since = now;
  kept.judged = true;
  kept.level = level;
  HealthPart& entry = parts_[count_++];
  entry.part = part;
  entry.name = name;
  entry.level = level;
  entry.reason[0] = '\0';
  entry.since = kept.since;
  return entry;
}

void StationHealth::judge(const HealthFacts& facts, std::int64_t now_ms, std::time_t now) {
  count_ = 0;
  judge_receiver(facts, now_ms, now);
  judge_upload(facts, now_ms, now);
  const std::int64_t minute = now_ms / 60000;
  for (int i = 0; i < facts.forward_count && i < kMaxForwardViews; ++i) {
    drops_[i].note(facts.forward[i].counters.dropped, minute);
    judge_destination(facts.forward[i], i, now_ms, now);
  }
  judge_position(facts, now);
  judge_reception(facts, now);
  judge_verdict(now);
}

// First rule that applies: lost or waiting; starting; the receiver watch's
// verdict; bytes but never a valid sentence; open with nothing yet; receiving.
void StationHealth::judge_receiver(const HealthFacts& facts, std::int64_t now_ms, std::time_t now) {
  const bool open = facts.input_state == nullptr || same(facts.input_state, "open");
  if (open && !input_was_open_) reopened_ms_ = now_ms;
  input_was_open_ = open;
  const bool reopening = reopened_ms_ >= 0 && now_ms - reopened_ms_ < kStartingMs;

  HealthLevel level = HealthLevel::ok;
  const char* reason = "receiving";
  if (same(facts.input_state, "lost")) {
    level = HealthLevel::bad;
    reason = "lost, being reopened";
  } else if (!open) {
    level = starting(now_ms) ? HealthLevel::starting : HealthLevel::bad;
    reason = "waiting for the device";
  } else if (starting(now_ms) || reopening) {
    level = HealthLevel::starting;
    static constexpr const char* kStartingReasons[2][2] = {
        {"starting", "starting, receiving"}, {"reopened, starting", "reopened, starting, receiving"}};
    reason = kStartingReasons[reopening ? 1 : 0][facts.any_valid_sentence ? 1 : 0];
  } else if (facts.input_quiet == InputQuiet::no_data) {
    level = HealthLevel::bad;
    reason = "no data for 10 minutes";
  } else if (facts.input_quiet == InputQuiet::no_sentence) {
    level = HealthLevel::bad;
    reason = "bytes but no valid sentence for 2 minutes - check the line speed (--baud) and "
             "the receiver's output";
  } else if (!facts.any_valid_sentence && facts.any_bytes) {
    // A receiver at the right speed makes a valid sentence of its first
    // report: past the start, bytes without one are a wrong line speed or
    // output, whatever the receiver watch (which waits 2 minutes) says yet.
    level = HealthLevel::bad;
    reason = "bytes but no valid sentence since start - check the line speed (--baud) and "
             "the receiver's output";
  } else if (!facts.any_valid_sentence) {
    reason = "open, nothing received yet";
  }
  append(add(kReceiverSlot, "receiver", facts.input, level, now).reason, "%s", reason);
}

void StationHealth::judge_upload(const HealthFacts& facts, std::int64_t now_ms, std::time_t now) {
  const char* result = facts.upload_result;
  const char* words = facts.upload_words != nullptr && facts.upload_words[0] != '\0'
                          ? facts.upload_words
                          : result;
  if (result == nullptr || same(result, "none")) {
    const bool due = now_ms - start_ms_ >= kFirstUploadDueMs;
    append(add(kUploadSlot, "upload", facts.upload_destination,
               due ? HealthLevel::bad : HealthLevel::starting, now)
               .reason,
           "%s", due ? "no upload yet, though one was due" : "the first upload falls due a minute after start");
  } else if (same(result, "complete")) {
    append(add(kUploadSlot, "upload", facts.upload_destination, HealthLevel::ok, now).reason,
           "complete, %d station%s", facts.upload_stations,
           facts.upload_stations == 1 ? "" : "s");
  } else if (same(result, "nothing to send")) {
    append(add(kUploadSlot, "upload", facts.upload_destination, HealthLevel::ok, now).reason, "%s",
           words);
  } else {
    append(add(kUploadSlot, "upload", facts.upload_destination, HealthLevel::bad, now).reason, "%s",
           words);
  }
}

void StationHealth::judge_destination(const ForwardView& view, int index, std::int64_t now_ms,
                                      std::time_t now) {
  const int slot = kForwardSlot + index;
  const std::uint64_t dropped = drops_[index].recent(view.counters.dropped);
  if (view.clients >= 0) {
    HealthPart& part = add(slot, "listen", view.name, dropped > 0 ? HealthLevel::warn : HealthLevel::ok, now);
    append(part.reason, "%d clients", view.clients);
    if (dropped > 0) {
      append(part.reason, "; %llu dropped in the last %d minutes",
             static_cast<unsigned long long>(dropped), kDropWindowMinutes);
    }
    return;
  }
  const char* state = view.state != nullptr ? view.state : "unknown";
  const bool up = same(state, "up");
  const bool pending = same(state, "unresolved") || same(state, "connecting");
  HealthLevel level = HealthLevel::bad;
  if (up) {
    level = dropped > 0 ? HealthLevel::warn : HealthLevel::ok;
  } else if (pending && starting(now_ms)) {
    level = HealthLevel::starting;
  } else if (same(state, "connecting")) {
    level = HealthLevel::warn;
  }
  HealthPart& part = add(slot, "forward", view.name, level, now);
  if (same(state, "unresolved")) {
    append(part.reason, "%s", "name not resolved");
  } else {
    append(part.reason, "%s", state);
  }
  if (!up && view.last_error != 0) {
    append(part.reason, ": %s", error_text(view.last_error));
  } else if (same(state, "unresolved")) {
    append(part.reason, "%s", " yet");
  }
  if (dropped > 0) {
    append(part.reason, "; %llu dropped in the last %d minutes",
           static_cast<unsigned long long>(dropped), kDropWindowMinutes);
  }
}

void StationHealth::judge_position(const HealthFacts& facts, std::time_t now) {
  if (facts.position_known) {
    append(add(kPositionSlot, "position", nullptr, HealthLevel::ok, now).reason, "from %s",
           facts.position_source != nullptr ? facts.position_source : "an unknown source");
  } else if (facts.history_kept) {
    // Many stations never learn where they stand, and receive and upload as
    // well: only what needs the position (distances, the range) is missing.
    append(add(kPositionSlot, "position", nullptr, HealthLevel::ok, now).reason, "%s",
           "not known, so no distances or range: give --station-position, or wait for the "
           "receiver's GPS sentences or an own-ship report");
  }
}

void StationHealth::judge_reception(const HealthFacts& facts, std::time_t now) {
  if (!facts.history_kept) return;
  if (facts.fading) {
    append(add(kReceptionSlot, "reception", nullptr, HealthLevel::warn, now).reason,
           "fading: %d%% of the usual for this hour, %d hours in a row", facts.fading_percent,
           facts.fading_hours);
  } else {
    append(add(kReceptionSlot, "reception", nullptr, HealthLevel::ok, now).reason, "%s", "not fading");
  }
}

// The worst part wins; its reason (each part's at that level) is the verdict's.
void StationHealth::judge_verdict(std::time_t now) {
  HealthLevel worst = HealthLevel::ok;
  for (int i = 0; i < count_; ++i) {
    if (parts_[i].level > worst) worst = parts_[i].level;
  }
  if (!verdict_judged_ || worst != level_) since_ = now;
  verdict_judged_ = true;
  level_ = worst;
  reason_[0] = '\0';
  if (worst == HealthLevel::ok) {
    append(reason_, "%s", "every part ok");
    return;
  }
  for (int i = 0; i < count_; ++i) {
    const HealthPart& part = parts_[i];
    if (part.level != worst) continue;
    append(reason_, "%s%s%s%s: %s", reason_[0] != '\0' ? "; " : "", part.part,
           part.name != nullptr ? " " : "", part.name != nullptr ? part.name : "", part.reason);
  }
}

}  // namespace bv
