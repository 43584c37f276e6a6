#include "forward/forward_settings.h"

#include <cstdio>
#include <cstring>

#include "common/argument_text.h"

namespace bv {

// "HOST:PORT" (host_required) or "[HOST:]PORT": the host before the last ':'.
static bool read_host_port(const char* text, bool host_required, ForwardTarget& target) {
  const char* colon = std::strrchr(text, ':');
  const char* port_text = colon == nullptr ? text : colon + 1;
  if (colon == nullptr) {
    if (host_required) return false;
  } else {
    const std::size_t host_length = static_cast<std::size_t>(colon - text);
    if (host_length == 0 || host_length >= sizeof target.host) return false;
    std::memcpy(target.host, text, host_length);
    target.host[host_length] = '\0';
  }
  return read_digits(port_text, 1, 65535, target.port);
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
  std::snprintf(parsed.text, sizeof parsed.text, "tcp://%s:%d", parsed.host, parsed.port);
  target = parsed;
  return true;
}

}  // namespace bv
