#pragma once
// The one judge of the station's health: from what the station knows and the
// time, a level, a reason and since when for each part (receiver, upload,
// each forwarding destination, the listening port, the station position,
// reception), and a verdict from the parts: the worst part wins. The status
// document carries what it decides; "--status" and the page only show it.
// Pure: the times come in, nothing here reads a clock or the system.
#include <cstdint>
#include <ctime>

#include "forward/forwarder.h"
#include "report/input_activity.h"

namespace bv {

// In order of gravity; "starting" does not make the station unhealthy.
enum class HealthLevel { ok, starting, warn, bad };

const char* health_level_name(HealthLevel level);

// After start-up, and after the receiver comes back, parts are "starting" so long.
inline constexpr std::int64_t kStartingMs = 30 * 1000;
// The first upload cycle falls due a minute after start; none by then
// (plus the longest time-out) is overdue.
inline constexpr std::int64_t kFirstUploadDueMs = 120 * 1000;
// A destination's drops count against it for this many minutes.
inline constexpr int kDropWindowMinutes = 10;
// How often the running station judges its parts: each "since" is at most
// this late.
inline constexpr std::int64_t kHealthJudgeIntervalMs = 1000;

// What the judge looks at; texts are the owner's and must outlive judge().
struct HealthFacts {
  const char* input = nullptr;        // device path or the --input text
  const char* input_state = nullptr;  // "open", "lost" or "waiting"
  InputQuiet input_quiet = InputQuiet::none;
  bool any_valid_sentence = false;
  bool any_bytes = false;  // the input has brought anything at all

  // Null before the first cycle; else "complete", "rejected", "failed" or
  // "nothing to send", with the console's words for it.
  const char* upload_result = nullptr;
  const char* upload_words = nullptr;
  const char* upload_destination = nullptr;
  int upload_stations = 0;  // those the last cycle had to send

  // Destinations in command-line order, then the listening port (clients >= 0):
  // the sentences' forwarder's, then the decoded messages'.
  ForwardView forward[kMaxForwardViews] = {};
  int forward_count = 0;

  bool history_kept = false;  // position and reception are judged only then...
  bool position_known = false;  // ...or, for the position, once it is known
  const char* position_source = nullptr;
  bool fading = false;
  int fading_percent = 0;
  int fading_hours = 0;
};

inline constexpr int kHealthReasonCapacity = 240;

struct HealthPart {
  const char* part = "";  // "receiver", "upload", "forward", "listen", "position", "reception"
  const char* name = nullptr;  // what it is: a device, a destination; null: none
  HealthLevel level = HealthLevel::ok;
  char reason[kHealthReasonCapacity] = "";
  std::time_t since = 0;  // wall clock when the level last changed
};

// A count's growth over the last kDropWindowMinutes: the running total as it
// stood at the start of each of the last minutes, in a ring.
class RecentCount {
 public:
  // total: the running count now; minute: monotonic minutes.
  void note(std::uint64_t total, std::int64_t minute);
  // What total has grown by since kDropWindowMinutes ago (or since the first note).
  std::uint64_t recent(std::uint64_t total) const;

 private:
  std::uint64_t marks_[kDropWindowMinutes + 1] = {};
  std::int64_t minute_ = -1;
  std::uint64_t last_total_ = 0;
};

inline constexpr int kMaxHealthParts = 2 + kMaxForwardViews + 2;

class StationHealth {
 public:
  // start_ms: monotonic start-up; started: the same moment by the wall clock.
  StationHealth(std::int64_t start_ms, std::time_t started);

  // Judges every part as of now (monotonic now_ms, wall clock now).
  void judge(const HealthFacts& facts, std::int64_t now_ms, std::time_t now);

  int part_count() const { return count_; }
  const HealthPart& part(int index) const { return parts_[index]; }
  HealthLevel level() const { return level_; }
  const char* reason() const { return reason_; }
  std::time_t since() const { return since_; }

 private:
  // The part at slot (fixed for each subject, so its since is kept) judged
  // at level with reason; a level unlike the slot's last one starts its since.
  HealthPart& add(int slot, const char* part, const char* name, HealthLevel level, std::time_t now);
  void judge_receiver(const HealthFacts& facts, std::int64_t now_ms, std::time_t now);
  void judge_upload(const HealthFacts& facts, std::int64_t now_ms, std::time_t now);
  void judge_destination(const ForwardView& view, int index, std::int64_t now_ms, std::time_t now);
  void judge_position(const HealthFacts& facts, std::time_t now);
  void judge_reception(const HealthFacts& facts, std::time_t now);
  void judge_verdict(std::time_t now);
  bool starting(std::int64_t now_ms) const { return now_ms - start_ms_ < kStartingMs; }

  std::int64_t start_ms_;
  // The receiver's last state, and when it was last seen to come back.
  bool input_was_open_ = true;
  std::int64_t reopened_ms_ = -1;

  struct Slot {
    bool judged = false;
    HealthLevel level = HealthLevel::ok;
    std::time_t since = 0;
  };
  Slot slots_[kMaxHealthParts] = {};
  RecentCount drops_[kMaxForwardViews] = {};
  HealthPart parts_[kMaxHealthParts] = {};
  int count_ = 0;

  bool verdict_judged_ = false;
  HealthLevel level_ = HealthLevel::starting;
  char reason_[kHealthReasonCapacity] = "";
  std::time_t since_ = 0;
};

}  // namespace bv
