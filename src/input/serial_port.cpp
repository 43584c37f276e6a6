#include "input/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace bv {

// ---- Pure parts ----------------------------------------------------------------

std::optional<speed_t> speed_for_baud(int baud_rate) {
  switch (baud_rate) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return std::nullopt;
  }
}

std::optional<speed_t> wide_speed_for_baud(int baud_rate) {
  switch (baud_rate) {
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return speed_for_baud(baud_rate);
  }
}

termios make_port_settings(speed_t speed) {
  termios settings;
  std::memset(&settings, 0, sizeof settings);
  settings.c_iflag = IGNPAR;
  settings.c_oflag = 0;
  settings.c_cflag = speed | CRTSCTS | CS8 | CLOCAL | CREAD;
  settings.c_lflag = 0;
  settings.c_cc[VTIME] = 10;
  settings.c_cc[VMIN] = 0;
  return settings;
}

termios make_port_settings(speed_t speed, FlowControl flow) {
  termios settings = make_port_settings(speed);
  if (flow == FlowControl::none) settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  return settings;
}

void format_device_path(int com_port, char (&out)[kDevicePathCapacity]) {
  std::snprintf(out, sizeof out, "/dev/ttyS%lld", static_cast<long long>(com_port) - 1);
}

void format_lock_path(const char* device_path, char (&out)[kLockPathCapacity]) {
  const char* slash = std::strrchr(device_path, '/');
  const char* name = slash ? slash + 1 : device_path;
  // A name has at most 255 characters (NAME_MAX).
  std::snprintf(out, sizeof out, "/var/lock/LCK..%.255s", name);
}

bool find_lock_file(const char* device_path, char (&out)[kLockPathCapacity]) {
  struct stat lock_status;
  format_lock_path(device_path, out);
  if (::stat(out, &lock_status) == 0) return true;
  char target[PATH_MAX];
  if (::realpath(device_path, target) == nullptr) return false;
  format_lock_path(target, out);
  return ::stat(out, &lock_status) == 0;
}

// ---- The device ------------------------------------------------------------------

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

PortStatus SerialPort::open_serial_port(const char* device_path, int baud_rate,
                                        const Console& console) {
  return open_serial_port(device_path, baud_rate, FlowControl::rts_cts, console);
}

PortStatus SerialPort::open_serial_port(const char* device_path, int baud_rate, FlowControl flow,
                                        const Console& console) {
  char lock_path[kLockPathCapacity];
  if (find_lock_file(device_path, lock_path)) {
    std::fprintf(console.out, "%sThe file %s exists so the chosen comms port is in use.\n",
                 console.out_error_prefix, lock_path);
    return PortStatus::in_use;
  }

  std::snprintf(path_, sizeof path_, "%s", device_path);
  baud_rate_ = baud_rate;
  flow_ = flow;
  if (const int error = open_device(); error != 0) {
    open_error_ = error;
    if (error == ENOTTY) {
      // A file, a directory or /dev/null would be read to its end and again
      // every second, or never deliver at all.
      console.report_reason(device_path, "not a terminal, so not a serial port");
    } else {
      console.report_errno(device_path, error);
    }
    return PortStatus::open_failed;
  }
  if (console.flags.verbose == 1) std::fprintf(console.out, "Serial port opened OK.\n----\n");
  return PortStatus::opened;
}

int SerialPort::open_device() {
  // O_NONBLOCK: without it, opening a line whose carrier is down waits for the
  // carrier. Blocking reads are restored once CLOCAL is in force.
  const int fd = ::open(path_, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::isatty(fd) != 1) {
    ::close(fd);
    return ENOTTY;
  }
  close_input();
  fd_ = fd;

  const termios settings =
      make_port_settings(wide_speed_for_baud(baud_rate_).value_or(B38400), flow_);
  ::tcflush(fd_, TCIFLUSH);
  ::tcsetattr(fd_, TCSANOW, &settings);
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

int SerialPort::reopen() {
  char lock_path[kLockPathCapacity];
  // Another program may have taken the port while it was gone.
  if (find_lock_file(path_, lock_path)) return EBUSY;
  return open_device();
}

void SerialPort::close_input() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ReadResult SerialPort::read_bytes(char* buffer, int capacity) {
  // The read itself waits (VMIN 0, VTIME 10): one system call per wake-up.
  const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(capacity));
  if (n > 0) {
    // Fewer than asked for: the line had nothing more.
    return {.status = ReadStatus::bytes, .count = static_cast<int>(n), .all_taken = n < capacity};
  }
  const int read_error = n < 0 ? errno : 0;
  if (read_error == EINTR || read_error == EAGAIN) return {ReadStatus::silent, 0, 0};
  // Nothing came: a quiet second, or a line that has hung up (a USB receiver
  // unplugged, a pseudo-terminal whose far side closed) and returns at once.
  // A poll that does not wait tells the two apart.
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0) {
    if ((ready.revents & POLLNVAL) != 0) return {ReadStatus::failed, 0, EBADF};
    if ((ready.revents & (POLLHUP | POLLERR)) != 0) return {ReadStatus::hung_up, 0, 0};
  }
  if (read_error != 0) return {ReadStatus::failed, 0, read_error};
  return {ReadStatus::silent, 0, 0};
}

}  // namespace bv
