#include "report/service_notify.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/argument_text.h"

namespace bv {

namespace {

constexpr char kStatusPrefix[] = "STATUS=";

// The socket address NOTIFY_SOCKET names; false for one that is not a path
// from the root nor an abstract name, or does not fit.
bool notify_address(const char* name, sockaddr_un& address, socklen_t& length) {
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
  const std::size_t name_length = strnlen(name, sizeof address.sun_path + 1);
  if (name[0] == '@') {
    // Abstract: a leading NUL, then the name's bytes, with no terminator.
    if (name_length < 2 || name_length > sizeof address.sun_path) return false;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name + 1, name_length - 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_length);
  } else {
    if (name_length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name, name_length + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_length + 1);
  }
  address.sun_family = AF_UNIX;
  return true;
}

// WATCHDOG_USEC in whole milliseconds, rounded down (pinging early is
// harmless, late is not) but at least 1; 0 when it does not apply to self.
std::int64_t watchdog_ms(const NotifyEnvironment& environment, pid_t self) {
  std::uint64_t usec = 0;
  if (!read_digits(environment.watchdog_usec, 1, INT64_MAX, usec)) return 0;
  if (environment.watchdog_pid != nullptr) {
    std::uint64_t pid = 0;
    if (!read_digits(environment.watchdog_pid, 1, INT32_MAX, pid)) return 0;
    if (pid != static_cast<std::uint64_t>(self)) return 0;
  }
  return usec < 1000 ? 1 : static_cast<std::int64_t>(usec / 1000);
}

}  // namespace

NotifyEnvironment read_notify_environment() {
  return NotifyEnvironment{.notify_socket = std::getenv("NOTIFY_SOCKET"),
                           .watchdog_usec = std::getenv("WATCHDOG_USEC"),
                           .watchdog_pid = std::getenv("WATCHDOG_PID")};
}

ServiceNotifier::ServiceNotifier(const NotifyEnvironment& environment, pid_t self) {
  if (!notify_address(environment.notify_socket, address_, address_length_)) return;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  watchdog_ms_ = watchdog_ms(environment, self);
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

void ServiceNotifier::send(const char* message, std::size_t length) {
  if (fd_ < 0) return;
  // A full queue (EAGAIN), a manager gone (ECONNREFUSED, ENOENT): dropped.
  (void)sendto(fd_, message, length, MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address_), address_length_);
}

void ServiceNotifier::notify_ready() {
  static constexpr char kReady[] = "READY=1";
  send(kReady, sizeof kReady - 1);
}

void ServiceNotifier::notify_watchdog() {
  static constexpr char kWatchdog[] = "WATCHDOG=1";
  send(kWatchdog, sizeof kWatchdog - 1);
}

void ServiceNotifier::notify_stopping() {
  static constexpr char kStopping[] = "STOPPING=1";
  send(kStopping, sizeof kStopping - 1);
}

void ServiceNotifier::notify_status(const char* line) {
  if (fd_ < 0 || line == nullptr) return;
  std::size_t length = sizeof kStatusPrefix - 1;
  std::memcpy(message_, kStatusPrefix, length);
  for (; *line != '\0' && length < sizeof message_; ++line) {
    const auto byte = static_cast<unsigned char>(*line);
    message_[length++] = byte < 0x20 || byte == 0x7f ? ' ' : static_cast<char>(byte);
  }
  send(message_, length);
}

}  // namespace bv
