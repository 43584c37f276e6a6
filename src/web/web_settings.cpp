#include "web/web_settings.h"

#include <cstdio>
#include <cstring>

#include "common/argument_text.h"

namespace bv {

bool parse_web_address(const char* value, WebSettings& settings) {
  if (value == nullptr || *value == '\0' || std::strlen(value) >= sizeof settings.text) {
    return false;
  }
  const char* host = nullptr;
  std::size_t host_length = 0;
  const char* port_text = value;
  if (value[0] == '[') {
    // An IPv6 address: its colons are its own, the port follows "]:".
    const char* close = std::strchr(value, ']');
    if (close == nullptr || close[1] != ':') return false;
    host = value + 1;
    host_length = static_cast<std::size_t>(close - host);
    port_text = close + 2;
  } else if (const char* colon = std::strrchr(value, ':')) {
    host = value;
    host_length = static_cast<std::size_t>(colon - value);
    port_text = colon + 1;
    // A bare IPv6 address cannot be told from its port.
    if (std::memchr(value, ':', host_length) != nullptr) return false;
  }
  int port = 0;
  if (!read_digits(port_text, 1, 65535, port)) return false;
  if (host != nullptr && (host_length == 0 || host_length >= sizeof settings.host)) return false;
  if (host != nullptr) {
    std::memcpy(settings.host, host, host_length);
    settings.host[host_length] = '\0';
  } else {
    std::strcpy(settings.host, "127.0.0.1");
  }
  settings.port = port;
  std::strcpy(settings.text, value);
  settings.enabled = true;
  return true;
}

}  // namespace bv
