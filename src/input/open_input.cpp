/*
 * Opens the chosen input and gives the main loop one source to read. Serial ports and TCP feeds
 * are read through a recovering source that refers to the device held in the variant, so the
 * device is created before its wrapper. Files and UDP ports share the error report and success
 * line at the end.
 */
#include "input/open_input.h"

#include <cstdio>

namespace bv {

std::optional<int> Input::open_input(const InputChoice& choice, const SerialLine& line) {
  int error = 0;
  switch (choice.kind) {
    case InputKind::serial: {
      SerialPort& port = device_.emplace<SerialPort>();
      switch (port.open_serial_port(line.device_path, line.baud_rate, line.flow, console_)) {
        // Leaves only the inner switch, so an open port goes on to be wrapped; the other outcomes
        // return with no wrapper made.
        case PortStatus::opened: break;
        case PortStatus::in_use: return kExitPortInUse;
        case PortStatus::open_failed: return kExitCannotOpen;
      }
      recovering_.emplace(port, clock_, console_);
      recovering_->adopt_open_input();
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
      TcpInput& feed = device_.emplace<TcpInput>(clock_);
      feed.configure(choice.host, choice.port, choice.text, choice.keepalive_seconds);
      recovering_.emplace(feed, clock_, console_);
      if (recovering_->open_or_retry() && console_.flags.verbose == 1) {
        std::fprintf(console_.out, "Input opened OK.\n----\n");
      }
      // A feed that is not up yet still lets the main loop start, since its reads carry on the
      // attempts.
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

ByteSource& Input::source() {
  // Checked first, because a wrapped device is neither of the two types tried below.
  if (recovering_) return *recovering_;
  if (FileInput* file = std::get_if<FileInput>(&device_)) return *file;
  return std::get<UdpInput>(device_);
}

int Input::end_error_number() const {
  const FileInput* file = std::get_if<FileInput>(&device_);
  return file != nullptr ? file->error_number() : 0;
}

}  // namespace bv
