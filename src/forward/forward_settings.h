#pragma once
// Where verified sentences go besides the decoders: "--forward", "--listen"
// and "--forward-tags"; and, with a "json+" before the scheme, where each
// decoded message goes as a line of JSON.

namespace bv {

inline constexpr int kMaxForwards = 8;
inline constexpr int kForwardHostCapacity = 256;
inline constexpr int kForwardTextCapacity = 300;

enum class ForwardKind { udp, tcp };

// "udp://HOST:PORT" or "tcp://HOST:PORT", each also with "json+" before it.
struct ForwardTarget {
  ForwardKind kind = ForwardKind::udp;
  bool json = false;  // decoded messages as JSON lines, not sentences
  char host[kForwardHostCapacity] = "";
  int port = 0;
  char text[kForwardTextCapacity] = "";  // as given, for messages and counters

  bool operator==(const ForwardTarget&) const = default;
};

struct ForwardSettings {
  ForwardTarget targets[kMaxForwards];
  int target_count = 0;
  // "--listen=tcp://[ADDR:]PORT": port 0 when not given.
  ForwardTarget listen{};
  bool listen_given = false;
  // "--forward-tags": a tag block with the receive time and the station.
  bool tags = false;

  bool any() const { return target_count > 0 || listen_given; }
  bool operator==(const ForwardSettings&) const = default;
};

// Reads "udp://HOST:PORT" or "tcp://HOST:PORT", or either after "json+".
// False (target untouched) when malformed.
bool parse_forward_target(const char* value, ForwardTarget& target);
// Reads "tcp://[ADDR:]PORT" or "json+tcp://[ADDR:]PORT", ADDR 127.0.0.1 unless
// given. False when malformed.
bool parse_listen_target(const char* value, ForwardTarget& target);

}  // namespace bv
