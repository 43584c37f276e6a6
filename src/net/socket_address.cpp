#include "net/socket_address.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>


namespace bv {

bool SocketAddress::same_host(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other.storage).sin_addr.s_addr;
  }
  if (family() == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(other.storage).sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return empty() && other.empty();
}

SocketAddress make_socket_address(int family, const void* bytes, int port) {
  SocketAddress address;
  const auto network_port = htons(static_cast<std::uint16_t>(port));
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = network_port;
    std::memcpy(&v4.sin_addr, bytes, sizeof v4.sin_addr);
    address.length = sizeof v4;
  } else if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = network_port;
    std::memcpy(&v6.sin6_addr, bytes, sizeof v6.sin6_addr);
    address.length = sizeof v6;
  }
  return address;
}

void set_socket_port(SocketAddress& address, int port) {
  const auto network_port = htons(static_cast<std::uint16_t>(port));
  if (address.family() == AF_INET) {
    reinterpret_cast<sockaddr_in&>(address.storage).sin_port = network_port;
  } else if (address.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = network_port;
  }
}

int socket_port(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
  }
  if (address.family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
  }
  return 0;
}

int format_host_port(char* out, std::size_t capacity, const char* host, int port) {
  const bool ipv6 = std::strchr(host, ':') != nullptr;
  return std::snprintf(out, capacity, ipv6 ? "[%s]:%d" : "%s:%d", host, port);
}

}  // namespace bv
