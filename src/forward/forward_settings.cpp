#include "forward/forward_settings.h"

#include <cstdio>
#include <cstring>

#include "common/argument_text.h"

namespace bv {

static constexpr char kJsonPrefix[] = "json+";

// "HOST:PORT" (host_required) or "[HOST:]PORT"; an IPv6 address in brackets.
static bool read_host_port(const char* text, bool host_required, ForwardTarget& target) {
  return read_host_and_port(text, !host_required, false, target.host, sizeof target.host,
                            target.port);
}

// The scheme after "json+", when the target starts with it.
static const char* after_json_prefix(const char* value, bool& json) {
  json = std::strncmp(value, kJsonPrefix, sizeof kJsonPrefix - 1) == 0;
  return json ? value + sizeof kJsonPrefix - 1 : value;
}

bool parse_forward_target(const char* value, ForwardTarget& target) {
  if (value == nullptr || std::strlen(value) >= sizeof target.text) return false;
  ForwardTarget parsed;
  const char* scheme = after_json_prefix(value, parsed.json);
  if (std::strncmp(scheme, "udp://", 6) == 0) {
    parsed.kind = ForwardKind::udp;
  } else if (std::strncmp(scheme, "tcp://", 6) == 0) {
    parsed.kind = ForwardKind::tcp;
  } else {
    return false;
  }
  if (!read_host_port(scheme + 6, true, parsed)) return false;
  std::strcpy(parsed.text, value);
  target = parsed;
  return true;
}

bool parse_listen_target(const char* value, ForwardTarget& target) {
  if (value == nullptr || std::strlen(value) >= sizeof target.text) return false;
  ForwardTarget parsed;
  const char* scheme = after_json_prefix(value, parsed.json);
  if (std::strncmp(scheme, "tcp://", 6) != 0) return false;
  parsed.kind = ForwardKind::tcp;
  // Only this machine's programs reach a port bound to the loopback address.
  std::strcpy(parsed.host, "127.0.0.1");
  if (!read_host_port(scheme + 6, false, parsed)) return false;
  const char* format = std::strchr(parsed.host, ':') != nullptr ? "%stcp://[%s]:%d" : "%stcp://%s:%d";
  std::snprintf(parsed.text, sizeof parsed.text, format, parsed.json ? kJsonPrefix : "",
                parsed.host, parsed.port);
  target = parsed;
  return true;
}

}  // namespace bv
