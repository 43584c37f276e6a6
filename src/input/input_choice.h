#pragma once
// What "--input", "--device" and "--flow" choose: where the sentences come from.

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
  // tcp: a feed silent this long is probed; "--feed-keepalive".
  int keepalive_seconds = 60;

  bool operator==(const InputChoice&) const = default;
};

}  // namespace bv
