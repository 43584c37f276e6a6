#pragma once
// The real program as a child process, for end-to-end tests: its standard
// output and error on pipes (the program flushes its output after every read,
// so each line arrives as soon as the read that produced it is done),
// collected as they come, and a look at its open descriptors.
#include <sys/types.h>

#include <string>
#include <vector>

#include "runtime/station_identity.h"

namespace bv::test {

// The login names every child gets, so a test can work out the serial it sends.
inline constexpr const char* kChildUsername = "harbour";
inline constexpr const char* kChildLogname = "watch";

// The identity a child started here derives on this machine.
StationIdentity child_identity();

class DaemonProcess {
 public:
  // Starts `binary` with `args` and the fixed login names. The child dies with
  // the thread that started it, so a failed test leaves nothing running.
  DaemonProcess(const std::string& binary, const std::vector<std::string>& args);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Collects output until standard output (or error) holds `needle` at least
  // `times` times. False if the child closes both streams or timeout_ms pass
  // first; the timeout only guards against a hung child.
  bool wait_for_out(const std::string& needle, int timeout_ms, int times = 1);
  bool wait_for_err(const std::string& needle, int timeout_ms, int times = 1);
  // Collects whatever arrives during the next `ms` milliseconds.
  void collect_for(int ms);
  // Collects what is waiting now (up to a pipe's worth), without waiting.
  void collect_waiting();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  bool running();
  // Collects output until the child ends; its exit status (128 + N when signal
  // N ended it), or -1 if it is still running after timeout_ms.
  int wait_for_exit(int timeout_ms);
  // Entries in /proc/PID/fd, or -1 when the child is gone.
  int open_descriptors() const;
  // User plus system time in clock ticks, from /proc/PID/stat; -1 when gone.
  long cpu_ticks() const;
  // Bytes the process has read through read() and its kin so far
  // (/proc/PID/io's rchar); -1 when it cannot be seen.
  long long bytes_read() const;
  // Ends the child (SIGKILL) and reaps it.
  void stop();

 private:
  bool wait_for(const std::string& stream, const std::string& needle, int timeout_ms, int times);
  // Reads whatever is waiting, at most timeout_ms; false once both streams are closed.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  int status_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string out_;
  std::string err_;
};

// Non-overlapping occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle);

// Waits until the reader of the terminal at `path` has set it up: canonical
// input off, which the program does after discarding what was queued before.
// Bytes sent after this are all read. False if it does not happen in time.
bool wait_for_raw_terminal(const std::string& path, int timeout_ms);

}  // namespace bv::test
