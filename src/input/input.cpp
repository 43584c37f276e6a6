#include "input/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/account_names.h"

namespace bv {

void permission_hint(const char* user, const char* device_group, unsigned mode, char* out,
                     std::size_t capacity) {
  if (std::strcmp(device_group, "tty") == 0) {
    // getty and the kernel console hand their port to group tty, 0620: joining
    // tty would not let the port be read, and the console would still use it.
    std::snprintf(out, capacity,
                  "user %s may not read it; it belongs to group tty, so it is a login console: "
                  "move the console off it first (remove it from the kernel command line, "
                  "disable its serial-getty), after which it belongs to group dialout",
                  user);
  } else if ((mode & S_IRGRP) == 0 || (mode & S_IWGRP) == 0) {
    // Joining a group that may not read the port would mend nothing.
    std::snprintf(out, capacity,
                  "user %s may not read it, nor may its group %s (mode %04o): a udev rule "
                  "with GROUP=\"dialout\", MODE=\"0660\" gives it to the serial ports' group; "
                  "for now, chgrp dialout and chmod 0660 the device",
                  user, device_group, mode & 07777U);
  } else {
    std::snprintf(out, capacity,
                  "user %s may not read it; add user %s to group %s, which owns the device", user,
                  user, device_group);
  }
}

void explain_permission(const char* device_path, const Console& console) {
  char user[64];
  char owner[64];
  struct stat device;
  char hint[512];
  if (user_name(::geteuid(), user, sizeof user) && ::stat(device_path, &device) == 0 &&
      group_name(device.st_gid, owner, sizeof owner)) {
    permission_hint(user, owner, device.st_mode, hint, sizeof hint);
  } else {
    std::snprintf(hint, sizeof hint, "this user may not read it; check the device's group and mode");
  }
  console.report_reason(device_path, hint);
}

std::optional<int> Input::open_input(const InputChoice& choice, const SerialLine& line) {
  int error = 0;
  switch (choice.kind) {
    case InputKind::serial: {
      SerialPort& port = device_.emplace<SerialPort>();
      const PortStatus status =
          port.open_serial_port(line.device_path, line.baud_rate, line.flow, console_);
      if (status == PortStatus::in_use) return kExitPortInUse;
      recovering_.emplace(port, clock_, console_);
      if (status == PortStatus::opened) {
        recovering_->adopt_open_input();
        return std::nullopt;
      }
      if (port.open_error() == EACCES) {
        explain_permission(line.device_path, console_);
        return line.wait_for_device ? kExitNoPermission : kExitCannotOpen;
      }
      if (!line.wait_for_device || port.open_error() == ENOTTY) return kExitCannotOpen;
      recovering_->wait_for_input();
      return std::nullopt;
    }
    case InputKind::file:
    case InputKind::standard_input:
      error = device_.emplace<FileInput>().open(choice.kind == InputKind::file ? choice.path : "-");
      break;
    case InputKind::udp:
      error = device_.emplace<UdpInput>().open(choice.host, choice.port);
      break;
    case InputKind::tcp: {
      TcpInput& feed = device_.emplace<TcpInput>(clock_, lookup_);
      feed.configure(choice.host, choice.port, choice.text, choice.keepalive_seconds);
      recovering_.emplace(feed, clock_, console_);
      // Says "Input opened OK." once connected, now or beside reading.
      recovering_->open_or_retry();
      return std::nullopt;
    }
  }
  if (error != 0) {
    console_.report_errno(choice.text, error);
    return kExitCannotOpen;
  }
  if (console_.flags.verbose == 1) std::fprintf(console_.out, "Input opened OK.\n----\n");
  return std::nullopt;
}

SocketWatch* Input::connection_watch() { return std::get_if<TcpInput>(&device_); }

ByteSource& Input::source() {
  if (recovering_) return *recovering_;
  if (FileInput* file = std::get_if<FileInput>(&device_)) return *file;
  return std::get<UdpInput>(device_);
}

bool Input::is_open() const { return !recovering_ || recovering_->is_open(); }

const char* Input::state_name() const {
  if (is_open()) return "open";
  return recovering_->waiting() ? "waiting" : "lost";
}

std::int64_t Input::lost_at_ms() const {
  return recovering_ && !recovering_->is_open() ? recovering_->lost_at_ms() : 0;
}

int Input::end_error_number() const {
  const FileInput* file = std::get_if<FileInput>(&device_);
  return file != nullptr ? file->error_number() : 0;
}

}  // namespace bv
