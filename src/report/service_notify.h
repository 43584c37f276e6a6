#pragma once
// Telling the service manager how the station is doing, without libsystemd.
// Under a unit of Type=notify, systemd names a socket in NOTIFY_SOCKET (a
// path, or an abstract name written with a leading '@'); each message is one
// datagram of "NAME=value" text. Sending never waits: the socket does not
// block, and a message that cannot go at once is dropped, as is every error;
// the station runs the same whether anyone listens or not.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>

namespace bv {

// What the service manager hands over; each null when not set.
struct NotifyEnvironment {
  const char* notify_socket = nullptr;  // NOTIFY_SOCKET
  const char* watchdog_usec = nullptr;  // WATCHDOG_USEC
  const char* watchdog_pid = nullptr;   // WATCHDOG_PID
};

// The three variables from the process's environment.
NotifyEnvironment read_notify_environment();

// The longest message: "STATUS=" and the line, cut to fit.
inline constexpr std::size_t kNotifyMessageCapacity = 256;

class ServiceNotifier {
 public:
  // Opens the socket when notify_socket names one ("/path" or "@name", fitting
  // a socket address); anything else (unset, empty, relative, too long) leaves
  // the notifier disabled. self is this process's id: a WATCHDOG_PID naming
  // another process means the watchdog is not this one's to feed.
  ServiceNotifier(const NotifyEnvironment& environment, pid_t self);
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // A socket is open and messages go to it.
  bool enabled() const { return fd_ >= 0; }

  // "READY=1": start-up is done (the input chosen, the loop about to run).
  void notify_ready();
  // "STATUS=<line>": one line for "systemctl status". Line feeds and other
  // control characters become blanks, as the protocol is line-based; a line
  // too long for kNotifyMessageCapacity is cut.
  void notify_status(const char* line);
  // "WATCHDOG=1": the loop is alive.
  void notify_watchdog();
  // "STOPPING=1": the station is shutting down.
  void notify_stopping();

  // The manager's watchdog time-out, from WATCHDOG_USEC in whole milliseconds
  // (rounded down, at least 1); 0 when there is none to feed (no socket, WATCHDOG_USEC unset
  // or not a positive number, or WATCHDOG_PID set to another process or to
  // anything but a number). Send WATCHDOG=1 at half this interval.
  std::int64_t watchdog_interval_ms() const { return watchdog_ms_; }

 private:
  void send(const char* message, std::size_t length);

  int fd_ = -1;
  sockaddr_un address_{};
  socklen_t address_length_ = 0;
  std::int64_t watchdog_ms_ = 0;
  char message_[kNotifyMessageCapacity] = "";
};

}  // namespace bv
