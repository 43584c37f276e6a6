#pragma once
// Plain sockets on 127.0.0.1 for the forwarding tests: a UDP receiver, a TCP
// server that accepts when told (or never reads), and a TCP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace bv::test {

inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A socket of type bound to an ephemeral loopback port (or to port on host,
// another loopback address such as 127.0.0.2).
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int type, int receive_buffer = 0, int port = 0,
                          in_addr_t host = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address = loopback_address(port);
    address.sin_addr.s_addr = htonl(host);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (type == SOCK_STREAM) ::listen(fd_, 32);
    port_ = bound_port(fd_);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
    if (accepted_ >= 0) ::close(accepted_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool bound() const { return bound_; }
  int port() const { return port_; }
  int fd() const { return fd_; }
  void close_now() {
    ::close(fd_);
    fd_ = -1;
  }

  // UDP: one datagram, or "" after timeout_ms.
  std::string receive_datagram(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  // TCP: accepts one connection; true when one came within timeout_ms.
  bool accept_one(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return false;
    accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_ >= 0;
  }
  // TCP: what the accepted connection has sent, until length bytes or timeout_ms.
  std::string read_accepted(std::size_t length, int timeout_ms) {
    return read_stream(accepted_, length, timeout_ms);
  }
  int accepted_fd() const { return accepted_; }
  void drop_accepted() {
    ::close(accepted_);
    accepted_ = -1;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  int accepted_ = -1;
  int port_ = 0;

 public:
  static std::string read_stream(int fd, std::size_t length, int timeout_ms) {
    std::string got;
    while (got.size() < length) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, timeout_ms) != 1) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// A TCP client of 127.0.0.1:port; fd -1 when the connection failed.
inline int connect_loopback(int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port of type that is free now (bound and released at once).
inline int unused_port(int type) {
  LoopbackSocket probe(type);
  return probe.port();
}

}  // namespace bv::test
