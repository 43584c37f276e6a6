#pragma once
// "--alert-command=PATH": the program run once for each change the alert
// planner lets through, the change in its environment, beside the loop: it is
// started without waiting, its end seen through a pidfd the loop polls (or,
// on a kernel without one, asked for at every step), killed with what it
// started after the time-out, and its first lines of output put on the error
// stream, the rest dropped. One runs at a time.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/socket_watch.h"
#include "common/timed_task.h"
#include "report/alerts.h"
#include "runtime/child_process.h"

namespace bv {

inline constexpr int kDefaultAlertTimeoutSeconds = 30;
// Of each run's output, at most this many lines reach the error stream.
inline constexpr int kAlertOutputLines = 10;

// The environment the command gets: the program's own, less any variable of
// these names and the service manager's socket, then the change's.
std::vector<std::string> alert_environment(const Alert& alert, const char* station,
                                           char* const* inherited);

class AlertRunner final : public SocketWatch, public TimedTask {
 public:
  // station: the station's name for the command ("BU1234").
  AlertRunner(const char* command, int timeout_seconds, AlertLimits limits, const char* station,
              const Console& console);
  ~AlertRunner() override;
  AlertRunner(const AlertRunner&) = delete;
  AlertRunner& operator=(const AlertRunner&) = delete;

  AlertPlanner& planner() { return planner_; }
  // At start-up: a command that could not be run is said now (not again at
  // the first change), so a mistyped path shows at once.
  void check_command();
  // From now on runs are reaped as on a kernel without pidfd_open.
  void reap_without_process_fd() { use_process_fd_ = false; }
  bool running() const { return pid_ > 0; }

  // At every step: the time-out, the end of a run, and the next one.
  void run_task(std::int64_t now_ms) override;

  bool watching() const override { return pid_ > 0 && (process_fd_ >= 0 || output_fd_ >= 0); }
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

 private:
  void start_next(std::int64_t now_ms);
  // Reaps the run if it may have ended; kills it once past its time-out.
  void check_end(std::int64_t now_ms, bool may_have_ended);
  // Takes what the pipe holds now, line by line, onto the error stream.
  void take_output();
  void put_output_line();
  void end_run(ChildStatus status);

  std::string command_;
  std::int64_t timeout_ms_;
  std::string station_;
  const Console& console_;
  AlertPlanner planner_;

  pid_t pid_ = -1;
  int process_fd_ = -1;
  int output_fd_ = -1;
  std::int64_t started_ms_ = 0;
  std::int64_t last_seen_ms_ = 0;  // the loop's time at the last look
  bool killed_ = false;
  bool use_process_fd_ = true;
  int spawn_error_ = 0;  // the last failure to start, said once
  char line_[256] = "";
  std::size_t line_used_ = 0;
  int lines_put_ = 0;
  bool output_cut_ = false;
};

}  // namespace bv
