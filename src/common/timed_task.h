#pragma once
// What the main loop runs on its timers: a report line, a file rewritten, the
// service manager's watchdog, the upload.
#include <cstdint>
#include <limits>

namespace bv {

// A task run on a beat (Every below keeps the beat), or told of an event.
class TimedTask {
 public:
  virtual ~TimedTask() = default;
  // Runs once each time the task falls due; now_ms is the loop's monotonic time.
  virtual void run_task(std::int64_t now_ms) = 0;
};

// What a timer's task returns to run again at the next step, with no time of
// its own: it neither shortens the loop's waits nor falls due at a time.
inline constexpr std::int64_t kAtEveryStep = std::numeric_limits<std::int64_t>::min();

// A timer of the main loop: run when due, it says when it next wants to run.
class TimerTask {
 public:
  virtual ~TimerTask() = default;
  // Returns the monotonic time it is next due at, or kAtEveryStep. The loop
  // may run it earlier than it asked (a time it gave before was moved since,
  // Every::run_task): it then does nothing and says its time again.
  virtual std::int64_t run_timer(std::int64_t now_ms) = 0;
};

// How a task run every interval counts its beat.
enum class Beat {
  // interval_ms after the task last ran (or was started); with 0, at every step.
  since_last_run,
  // On a fixed beat counted from when it was started; after a stall longer
  // than a beat (a long upload cycle) it starts afresh instead of running the
  // missed beats back to back.
  steady,
};

// A task run every interval_ms: the timer that keeps its beat. Told of an
// event as a TimedTask, it runs the task at once and counts its beat from then.
class Every final : public TimerTask, public TimedTask {
 public:
  Every() = default;
  Every(TimedTask& task, std::int64_t interval_ms, Beat beat = Beat::since_last_run)
      : task_(&task), interval_ms_(interval_ms), beat_(beat) {}
  // Counts the first beat from now_ms; returns when it falls due.
  std::int64_t start(std::int64_t now_ms) {
    last_ms_ = now_ms;
    return next_ms();
  }
  std::int64_t next_ms() const { return interval_ms_ > 0 ? last_ms_ + interval_ms_ : kAtEveryStep; }
  std::int64_t run_timer(std::int64_t now_ms) override;
  void run_task(std::int64_t now_ms) override {
    task_->run_task(now_ms);
    last_ms_ = now_ms;
  }

 private:
  TimedTask* task_ = nullptr;
  std::int64_t interval_ms_ = 0;
  Beat beat_ = Beat::since_last_run;
  std::int64_t last_ms_ = 0;
};

inline std::int64_t Every::run_timer(std::int64_t now_ms) {
  if (interval_ms_ > 0 && now_ms - last_ms_ < interval_ms_) return next_ms();
  task_->run_task(now_ms);
  if (beat_ == Beat::steady && interval_ms_ > 0) {
    // Keep the cadence; after a long upload cycle start it afresh.
    last_ms_ += interval_ms_;
    if (now_ms - last_ms_ >= interval_ms_) last_ms_ = now_ms;
  } else {
    last_ms_ = now_ms;
  }
  return next_ms();
}

// A task that calls a member function of the object owning it, so one object
// can keep several timers without a class for each.
template <class Owner>
class MemberTask final : public TimedTask {
 public:
  using Run = void (Owner::*)(std::int64_t now_ms);
  MemberTask(Owner& owner, Run run) : owner_(owner), run_(run) {}
  void run_task(std::int64_t now_ms) override { (owner_.*run_)(now_ms); }

 private:
  Owner& owner_;
  Run run_;
};

}  // namespace bv
