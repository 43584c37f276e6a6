#include "forward/forward_settings.h"

#include <cstdio>
#include <cstring>

#include "common/argument_text.h"

namespace bv {

// "HOST:PORT" (host_required) or "[HOST:]PORT"; an IPv6 address in brackets.
static bool read_host_port(const char* text, bool host_required, ForwardTarget& target) {
  return read_host_and_port(text, !host_required, false, target.host, sizeof target.host,
                            target.port);
}

bool parse_forward_target(const char* value, ForwardTarget& target) {
  if (value == nullptr || std::strlen(value) >= sizeof target.text) return false;
  ForwardTarget parsed;
  if (std::strncmp(value, "udp://", 6) == 0) {
    parsed.kind = ForwardKind::udp;
  } else if (std::strncmp(value, "tcp://", 6) == 0) {
    parsed.kind = ForwardKind::tcp;
  } else {
    return false;
  }
  if (!read_host_port(value + 6, true, parsed)) return false;
  std::strcpy(parsed.text, value);
  target = parsed;
  return true;
}

bool parse_listen_target(const char* value, ForwardTarget& target) {
  if (value == nullptr || std::strlen(value) >= sizeof target.text ||
      std::strncmp(value, "tcp://", 6) != 0) {
    return false;
  }
  ForwardTarget parsed;
  parsed.kind = ForwardKind::tcp;
  // Only this machine's programs reach a port bound to the loopback address.
  std::strcpy(parsed.host, "127.0.0.1");
  if (!read_host_port(value + 6, false, parsed)) return false;
  const char* format = std::strchr(parsed.host, ':') != nullptr ? "tcp://[%s]:%d" : "tcp://%s:%d";
  std::snprintf(parsed.text, sizeof parsed.text, format, parsed.host, parsed.port);
  target = parsed;
  return true;
}

}  // namespace bv
