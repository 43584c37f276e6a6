#pragma once
// Something the main loop runs on a timer of its own: the upload, a report
// line, a file rewritten, the service manager's watchdog.
#include <cstdint>

namespace bv {

class TimedTask {
 public:
  virtual ~TimedTask() = default;
  // Runs once each time the task falls due; now_ms is the loop's monotonic time.
  virtual void run_task(std::int64_t now_ms) = 0;
};

}  // namespace bv

namespace bv {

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
