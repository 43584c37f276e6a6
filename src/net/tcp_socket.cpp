#include "net/tcp_socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bv {

int open_tcp_socket(int& fd, int family) {
  fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? errno : 0;
}

int bind_any_local_port(int fd, int family) {
  const in6_addr any6 = IN6ADDR_ANY_INIT;
  const in_addr any4{htonl(INADDR_ANY)};
  const SocketAddress local =
      make_socket_address(family, family == AF_INET6 ? static_cast<const void*>(&any6) : &any4, 0);
  return ::bind(fd, local.get(), local.length) < 0 ? errno : 0;
}

int start_connect(int fd, const SocketAddress& server) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, server.get(), server.length) == 0) return 0;
  // An interrupted connect goes on in the background, as one in progress does.
  return errno == EINTR ? EINPROGRESS : errno;
}

int connect_outcome(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
  return error;
}

int send_some(int fd, const char* data, std::size_t length, std::size_t& sent) {
  while (sent < length) {
    const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

void enable_keepalive(int fd, int idle_seconds) {
  const int on = 1;
  const int probes = 4;
  const int interval = idle_seconds / 4 > 0 ? idle_seconds / 4 : 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void close_socket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace bv
