#pragma once
// The one input a run reads, opened as the options chose it.
#include <cstddef>
#include <optional>
#include <variant>

#include "common/clock.h"
#include "common/console.h"
#include "common/socket_watch.h"
#include "input/byte_source.h"
#include "input/file_input.h"
#include "input/input_choice.h"
#include "input/recovering_source.h"
#include "input/serial_port.h"
#include "input/tcp_input.h"
#include "input/udp_input.h"
#include "net/name_lookup.h"

namespace bv {

// How the serial port is set up, when the serial port is the input.
struct SerialLine {
  const char* device_path;
  int baud_rate;
  FlowControl flow;
  // "--wait-for-device": a device missing at start-up is waited for, with
  // the back-off of a lost one, instead of ending the program.
  bool wait_for_device = false;
};

// The fix for a device user may not open, from the device's group and mode:
// join the group that may read it; or give the group read and write when its
// mode does not; or, for a port of group tty, move the login console off it.
void permission_hint(const char* user, const char* device_group, unsigned mode, char* out,
                     std::size_t capacity);

// After "Permission denied": who may not read the device, and the fix.
void explain_permission(const char* device_path, const Console& console);

class Input {
 public:
  // A feed server's name is looked up through lookup, which the loop serves.
  Input(Clock& clock, const Console& console, NameLookup& lookup)
      : clock_(clock), console_(console), lookup_(lookup) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens the input: the serial port (lock file honoured), a file or standard
  // input, a UDP port, or a TCP feed server (which, when not up yet, is
  // reported once and retried with back-off). Prints "Serial port opened OK."
  // or "Input opened OK." and "----" under verbose. Returns nothing when the
  // main loop may start, otherwise the exit status: 1 for a port in use, 255
  // for an input that cannot be opened, 77 for a device the user may not
  // read when waiting for the device.
  std::optional<int> open_input(const InputChoice& choice, const SerialLine& line);

  // What the main loop reads.
  ByteSource& source();
  // What the loop watches beside the input while a feed server's connection
  // is made; null for the other inputs.
  SocketWatch* connection_watch();
  // Every input but the serial port carries feed lines (bare line feeds,
  // perhaps tag blocks) and goes through the line filter.
  bool carries_feed_lines() const { return !std::holds_alternative<SerialPort>(device_); }
  // "open", "lost" or "waiting" (for a device or feed not there since start-up).
  const char* state_name() const;
  bool is_open() const;
  // Monotonic time the input was lost or began to be waited for; 0 while open.
  std::int64_t lost_at_ms() const;
  // The error number of the read that ended a file early, 0 if none did.
  int end_error_number() const;

 private:
  Clock& clock_;
  const Console& console_;
  NameLookup& lookup_;
  std::variant<std::monostate, SerialPort, FileInput, UdpInput, TcpInput> device_;
  // The serial port and a TCP feed are reopened when lost.
  std::optional<RecoveringSource> recovering_;
};

}  // namespace bv
