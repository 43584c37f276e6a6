#pragma once
// An IPv4 or IPv6 socket address held by value, so that every socket the
// program opens (server, feeds, forwarding, listening port) takes either family.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace bv {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;  // 0 while there is no address

  bool empty() const { return length == 0; }
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The same family and address, whatever the port.
  bool same_host(const SocketAddress& other) const;
};

// The address of family (AF_INET or AF_INET6) whose bytes (an in_addr or an
// in6_addr) are at bytes, with port; empty for another family.
SocketAddress make_socket_address(int family, const void* bytes, int port);

// Sets the port (host order) of an address that is not empty.
void set_socket_port(SocketAddress& address, int port);

// The port, in host order; 0 when empty.
int socket_port(const SocketAddress& address);

// How a host is written before ":PORT": an IPv6 address in brackets.
// Returns what snprintf returns.
int format_host_port(char* out, std::size_t capacity, const char* host, int port);

}  // namespace bv
