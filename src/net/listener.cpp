#include "net/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/name_lookup.h"
#include "net/socket_address.h"

namespace bv {

int open_listener(const char* host, int port, int backlog, int& fd, bool ipv6_only) {
  fd = -1;
  SocketAddress local;
  if (const int error = look_up_now(host, port, local); error != 0) return error;
  const int socket_fd = ::socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return errno;
  const int on = 1;
  ::setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6_only && local.family() == AF_INET6) {
    ::setsockopt(socket_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(socket_fd, local.get(), local.length) != 0 || ::listen(socket_fd, backlog) != 0) {
    const int error = errno;
    ::close(socket_fd);
    return error;
  }
  fd = socket_fd;
  return 0;
}

}  // namespace bv
