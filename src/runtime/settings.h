#pragma once
// Everything the command line can set. Filled once at start-up, read-only afterwards.
#include "common/console.h"
#include "upload/upload_settings.h"

namespace bv {

inline constexpr int kDevicePathCapacity = 256;
// The value of "--input" as given, shown where a device path would be.
inline constexpr int kInputTextCapacity = kDevicePathCapacity;
inline constexpr int kInputHostCapacity = kInputTextCapacity;

// "--flow": RTS/CTS unless the receiver has no handshake lines wired.
enum class FlowControl { rts_cts, none };

// "--input": where the sentences come from. Every source but the serial port
// carries lines ending in a bare line feed and perhaps a tag block, and goes
// through the line filter on its way to the assembler.
enum class InputKind { serial, udp, tcp, file, standard_input };

struct InputChoice {
  InputKind kind = InputKind::serial;
  char host[kInputHostCapacity] = "";   // udp: address to bind; tcp: server
  int port = 0;                         // udp, tcp
  char path[kDevicePathCapacity] = "";  // file
  // The option's value as given, for messages ("udp://127.0.0.1:10110").
  char text[kInputTextCapacity] = "";
};

struct Settings {
  int ComPort = 1;       // "-c": the device is /dev/ttyS<ComPort - 1>
  int BaudRate = 38400;  // "-b"
  // Set by "--baud", which has already checked the rate against the wider
  // list of speeds; a later "-b" clears it, so that rate is checked as usual.
  bool baud_checked = false;
  FlowControl flow = FlowControl::rts_cts;  // "--flow"
  int TestMode = 0;      // "-t": a test vessel is placed and kept fresh
  ConsoleFlags flags{};  // "-v", "-vvv", "-vvvv"
  // ServerAddress ("-p"), the server name and port, the time-out, and the
  // station's identity as sent in each form. ExtraCode ("-i") lives here too,
  // so the form and the start-up report read the same value.
  UploadSettings upload{};
  // "--device=PATH": opened instead of /dev/ttyS<n>; empty when not given.
  char device_override[kDevicePathCapacity] = "";
  InputChoice input{};      // "--input"
  int stats_seconds = 0;  // "--stats": seconds between statistics lines; 0 for none
};

}  // namespace bv
