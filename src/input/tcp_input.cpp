#include "input/tcp_input.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/wait_readable.h"
#include "net/socket_address.h"
#include "net/tcp_socket.h"

namespace bv {

TcpInput::~TcpInput() { close_input(); }

void TcpInput::configure(const char* host, int port, const char* name, int keepalive_seconds) {
  std::snprintf(host_, sizeof host_, "%s", host);
  port_ = port;
  keepalive_seconds_ = keepalive_seconds;
  std::snprintf(name_, sizeof name_, "%s", name);
}

int TcpInput::reopen() {
  close_input();
  SocketAddress server;
  // Resolved at every attempt, so a feed server that moves is followed.
  if (const int error = resolve_address(host_, port_, SOCK_STREAM, server); error != 0) {
    return error;
  }
  int fd = -1;
  if (const int error = open_tcp_socket(fd, server.family()); error != 0) return error;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const Deadline deadline{clock_, clock_.monotonic_ms() + kFeedConnectWaitMs};
  if (const int error = connect_by(fd, server, deadline); error != 0) {
    close_socket(fd);
    return error;
  }
  enable_keepalive(fd, keepalive_seconds_);
  fd_ = fd;
  return 0;
}

void TcpInput::close_input() {
  if (fd_ >= 0) close_socket(fd_);
  fd_ = -1;
}

ReadResult TcpInput::read_bytes(char* buffer, int capacity) {
  const int ready = wait_readable(fd_);
  if (ready == 0) return {ReadStatus::silent, 0, 0};
  if (ready < 0) return {ReadStatus::failed, 0, errno};
  const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (n > 0) return {ReadStatus::bytes, static_cast<int>(n), 0};
  if (n == 0) return {ReadStatus::hung_up, 0, 0};
  if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
  return {ReadStatus::failed, 0, errno};
}

}  // namespace bv
