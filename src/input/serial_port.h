#pragma once
// The serial port: the lock-file test, opening, the raw receive-only line
// settings, and reads that wait at most one second.
#include <termios.h>

#include <optional>

#include "common/console.h"
#include "common/exit_status.h"
#include "input/byte_source.h"
#include "input/recovering_source.h"
#include "input/input_choice.h"

namespace bv {

inline constexpr int kLockPathCapacity = 288;

// How long bytes are let gather on the line between reads. At the fastest
// rate, 230400 baud (23040 bytes a second), 50 ms brings 1152 bytes: under a
// third of the kernel's 4 KiB terminal buffer, taken in a few reads of 255.
inline constexpr int kSerialGatherMs = 50;

// The speed constant for one of the supported rates (2400 to 38400), if any.
std::optional<speed_t> speed_for_baud(int baud_rate);
// The same for the rates "--baud" accepts: those five, 57600, 115200 and 230400.
std::optional<speed_t> wide_speed_for_baud(int baud_rate);

// The port settings, built from a zeroed record: IGNPAR in; 8 data bits,
// receiver on, modem lines ignored, RTS/CTS, the speed; non-canonical with
// VTIME 10 and VMIN 0, so a read returns what is there or nothing after 1 s.
termios make_port_settings(speed_t speed);
// The same with the flow control chosen by "--flow": none leaves CRTSCTS out.
termios make_port_settings(speed_t speed, FlowControl flow);

// "/dev/ttyS<com_port - 1>" (computed wide, so no ComPort can overflow).
void format_device_path(int com_port, char (&out)[kDevicePathCapacity]);

// "/var/lock/LCK..<last component of device_path>".
void format_lock_path(const char* device_path, char (&out)[kLockPathCapacity]);

// Whether another program has locked the port: a lock file named after the
// path as given, or after the device it leads to (a /dev/serial/by-id/ link
// names ttyUSB0 only in its target). out holds the lock file found.
bool find_lock_file(const char* device_path, char (&out)[kLockPathCapacity]);

enum class PortStatus { opened, in_use, open_failed };


class SerialPort final : public ReopenableSource {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Refuses a port whose lock file exists (message on console.out), opens the
  // device read-only (perror form on console.err on failure), refuses what is
  // not a terminal, and applies the port settings. Prints "Serial port opened
  // OK." and "----" under verbose.
  PortStatus open_serial_port(const char* device_path, int baud_rate, const Console& console);
  PortStatus open_serial_port(const char* device_path, int baud_rate, FlowControl flow,
                              const Console& console);

  // Waits up to one second for bytes, in the read itself. A read that brings
  // nothing from a line that has hung up shows as hung_up; one that fails
  // otherwise shows as failed.
  ReadResult read_bytes(char* buffer, int capacity) override;

  // After a loss: the same device, rate and flow control, the lock file
  // honoured, quietly. A name that no longer leads to a terminal counts as absent.
  int reopen() override;
  void close_input() override;
  const char* input_name() const override { return path_; }
  const char* hang_up_text() const override { return "device hung up"; }
  const char* reopened_text() const override { return "Serial port reopened"; }

  int fd() const { return fd_; }
  int wait_fd() const override { return fd_; }
  int gather_ms() const override { return kSerialGatherMs; }
  // The error number of the last failed opening.
  int open_error() const { return open_error_; }

 private:
  // Opens and configures the device: 0, or the errno of the failed open
  // (ENOTTY for something that is not a terminal).
  int open_device();

  int fd_ = -1;
  int open_error_ = 0;
  char path_[kDevicePathCapacity] = "";
  int baud_rate_ = 38400;
  FlowControl flow_ = FlowControl::rts_cts;
};

}  // namespace bv
