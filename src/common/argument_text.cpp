#include "common/argument_text.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace bv {

const char* read_decimal(const char* text, int& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  long long magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Saturate instead of overflowing; anything this large is refused later anyway.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
  }
  const long long signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT_MAX) {
    value = INT_MAX;
  } else if (signed_value < INT_MIN) {
    value = INT_MIN;
  } else {
    value = static_cast<int>(signed_value);
  }
  return p;
}

bool read_digits(const char* text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Past high is refused as soon as it shows, before the sum can wrap.
    if (digit > high || result > (high - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (result < low) return false;
  value = result;
  return true;
}

bool read_host_and_port(const char* text, bool host_optional, bool port_optional, char* host,
                        std::size_t host_capacity, int& port) {
  if (text == nullptr || *text == '\0') return false;
  const char* host_start = text;
  std::size_t host_length = 0;
  const char* port_text = nullptr;  // after the separating ':'
  if (*text == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr || close == text + 1) return false;
    host_start = text + 1;
    host_length = static_cast<std::size_t>(close - host_start);
    if (std::memchr(host_start, '[', host_length) != nullptr) return false;
    if (close[1] == ':') {
      port_text = close + 2;
    } else if (close[1] != '\0' || !port_optional) {
      return false;
    }
  } else {
    const char* colon = std::strchr(text, ':');
    if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr) return false;
    if (colon != nullptr) {
      host_length = static_cast<std::size_t>(colon - text);
      if (host_length == 0) return false;
      port_text = colon + 1;
    } else if (host_optional) {
      port_text = text;  // the port alone
    } else if (port_optional) {
      host_length = std::strlen(text);
    } else {
      return false;
    }
  }
  if (std::memchr(host_start, ']', host_length) != nullptr) return false;
  if (host_length >= host_capacity) return false;
  int read_port = port;
  if (port_text != nullptr && !read_digits(port_text, 1, 65535, read_port)) return false;
  if (host_length > 0) {
    std::memcpy(host, host_start, host_length);
    host[host_length] = '\0';
  }
  port = read_port;
  return true;
}

bool match_long_option(const char* argument, const char* name, const char*& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(argument, name, n) != 0) return false;
  if (argument[n] == '\0') {
    value = nullptr;
    return true;
  }
  if (argument[n] == '=') {
    value = argument + n + 1;
    return true;
  }
  return false;
}

const char* long_option_value(const char* argument, const char* name) {
  const char* value = nullptr;
  return match_long_option(argument, name, value) ? value : nullptr;
}

}  // namespace bv
