#include "runtime/alert_runner.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/child_process.h"

namespace bv {

namespace {

bool has_prefix(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads of a run's output per wake-up: a command that writes without end
// cannot keep the loop from its input.
constexpr int kOutputReadsPerWake = 16;

}  // namespace

std::vector<std::string> alert_environment(const Alert& alert, const char* station,
                                           char* const* inherited) {
  std::vector<std::string> environment;
  for (char* const* variable = inherited; variable != nullptr && *variable != nullptr; ++variable) {
    // The service manager's socket is the program's own: a command must not
    // speak for the service.
    if (has_prefix(*variable, "BVUPLOADER_") || has_prefix(*variable, "NOTIFY_SOCKET=")) continue;
    environment.emplace_back(*variable);
  }
  char utc[32] = "";
  std::tm parts{};
  const std::time_t time = alert.time;
  if (gmtime_r(&time, &parts) != nullptr) std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &parts);
  const std::string pairs[][2] = {
      {"PART", alert.part},
      {"NAME", alert.name},
      {"LEVEL", health_level_name(alert.level)},
      {"PREVIOUS_LEVEL", health_level_name(alert.previous)},
      {"REASON", alert.reason},
      {"TIME", std::to_string(static_cast<long long>(alert.time))},
      {"TIME_UTC", utc},
      {"STATION", station},
  };
  for (const auto& [name, value] : pairs) environment.push_back("BVUPLOADER_" + name + "=" + value);
  return environment;
}

AlertRunner::AlertRunner(const char* command, int timeout_seconds, AlertLimits limits,
                         const char* station, const Console& console)
    : command_(command),
      timeout_ms_(timeout_seconds * 1000LL),
      station_(station),
      console_(console),
      planner_(limits) {}

AlertRunner::~AlertRunner() {
  close_descriptor(process_fd_);
  close_descriptor(output_fd_);
}

void AlertRunner::check_command() {
  if (const int error = check_executable(command_.c_str()); error != 0) {
    console_.report_errno(command_.c_str(), error);
    spawn_error_ = error;
  }
}

void AlertRunner::run_task(std::int64_t now_ms) {
  if (running()) check_end(now_ms, process_fd_ < 0);
  if (!running()) start_next(now_ms);
}

int AlertRunner::add_poll_fds(pollfd* fds, int capacity) {
  int count = 0;
  if (process_fd_ >= 0 && count < capacity) fds[count++] = {process_fd_, POLLIN, 0};
  if (output_fd_ >= 0 && count < capacity) fds[count++] = {output_fd_, POLLIN, 0};
  return count;
}

void AlertRunner::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  bool process_ended = false;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == output_fd_) take_output();
    if (fds[i].fd == process_fd_) process_ended = true;
  }
  if (running()) check_end(now_ms, process_ended || process_fd_ < 0);
  if (!running()) start_next(now_ms);
}

int AlertRunner::wait_limit_ms(int longest) const {
  if (!running() || killed_) return longest;
  const std::int64_t left = timeout_ms_ - (last_seen_ms_ - started_ms_);
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

void AlertRunner::start_next(std::int64_t now_ms) {
  const Alert* alert = planner_.start_next(now_ms);
  if (alert == nullptr) return;
  const std::vector<std::string> environment = alert_environment(*alert, station_.c_str(), environ);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const SpawnedChild child = spawn_child(command_.c_str(), envp.data());
  if (child.error != 0) {
    // Said when starting begins to fail, not at every change while it does.
    if (child.error != spawn_error_) console_.report_errno(command_.c_str(), child.error);
    spawn_error_ = child.error;
    planner_.finished();
    return;
  }
  spawn_error_ = 0;
  pid_ = child.pid;
  output_fd_ = child.output_fd;
  process_fd_ = use_process_fd_ ? open_process_fd(child.pid) : -1;
  started_ms_ = now_ms;
  last_seen_ms_ = now_ms;
  killed_ = false;
}

void AlertRunner::check_end(std::int64_t now_ms, bool may_have_ended) {
  last_seen_ms_ = now_ms;
  if (may_have_ended) {
    const ChildStatus status = reap_child(pid_);
    if (status.end != ChildEnd::running) {
      end_run(status);
      return;
    }
  }
  if (!killed_ && now_ms - started_ms_ >= timeout_ms_) {
    kill_child_group(pid_);
    killed_ = true;
    char reason[96];
    std::snprintf(reason, sizeof reason, "alert command killed, still running after %lld s",
                  static_cast<long long>(timeout_ms_ / 1000));
    console_.warn(command_.c_str(), reason);
  }
}

void AlertRunner::take_output() {
  char chunk[512];
  for (int read = 0; read < kOutputReadsPerWake && output_fd_ >= 0; ++read) {
    const long count = read_child_output(output_fd_, chunk, sizeof chunk);
    if (count < 0) return;  // nothing more for now
    if (count == 0) {
      if (line_used_ > 0) put_output_line();
      close_descriptor(output_fd_);
      output_fd_ = -1;
      return;
    }
    for (long i = 0; i < count; ++i) {
      if (chunk[i] == '\n') {
        put_output_line();
        continue;
      }
      if (line_used_ + 1 >= sizeof line_) put_output_line();
      line_[line_used_++] = chunk[i];
    }
  }
}

void AlertRunner::put_output_line() {
  line_[line_used_] = '\0';
  line_used_ = 0;
  if (lines_put_ < kAlertOutputLines) {
    ++lines_put_;
    console_.notice(command_.c_str(), line_);
  } else if (!output_cut_) {
    output_cut_ = true;
    console_.notice(command_.c_str(), "alert command's further output dropped");
  }
}

void AlertRunner::end_run(ChildStatus status) {
  // What it wrote before it ended, as far as the pipe holds it now.
  if (output_fd_ >= 0) take_output();
  if (line_used_ > 0) put_output_line();
  if (!killed_) {
    char reason[64] = "";
    if (status.end == ChildEnd::exited && status.code != 0) {
      std::snprintf(reason, sizeof reason, "alert command exited with status %d", status.code);
    } else if (status.end == ChildEnd::signalled) {
      std::snprintf(reason, sizeof reason, "alert command ended by signal %d", status.code);
    }
    if (reason[0] != '\0') console_.warn(command_.c_str(), reason);
  }
  close_descriptor(process_fd_);
  close_descriptor(output_fd_);
  process_fd_ = -1;
  output_fd_ = -1;
  pid_ = -1;
  killed_ = false;
  line_used_ = 0;
  lines_put_ = 0;
  output_cut_ = false;
  planner_.finished();
}

}  // namespace bv
