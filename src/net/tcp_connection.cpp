#include "net/tcp_connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/resolve.h"
#include "net/tcp_socket.h"

namespace bv {

int TcpConnection::open(const char* host, int port) {
  close();
  port_ = port;
  ticket_ = lookup_.start(host);
  // Every slot taken, or no resolver: a failed look-up, tried again like one.
  if (ticket_ < 0) return fail(ConnectionStep::lookup, lookup_error_number(EAI_MEMORY));
  state_ = ConnectionState::resolving;
  // A numeric address or a name in /etc/hosts is answered already.
  return advance(0);
}

int TcpConnection::open(const SocketAddress& address) {
  close();
  return connect_to(address);
}

int TcpConnection::advance(short revents) {
  switch (state_) {
    case ConnectionState::closed:
      return ENOTCONN;
    case ConnectionState::resolving: {
      SocketAddress answer;
      int error = 0;
      if (!lookup_.finished(ticket_, answer, error)) return EINPROGRESS;
      lookup_.release(ticket_);
      ticket_ = -1;
      if (error != 0) return fail(ConnectionStep::lookup, error);
      set_socket_port(answer, port_);
      return connect_to(answer);
    }
    case ConnectionState::connecting: {
      if (revents == 0) return EINPROGRESS;
      if (const int error = connect_outcome(fd_); error != 0) {
        return fail(ConnectionStep::connect, error);
      }
      state_ = ConnectionState::up;
      return 0;
    }
    case ConnectionState::up:
      return 0;
  }
  return 0;
}

int TcpConnection::connect_to(const SocketAddress& address) {
  address_ = address;
  state_ = ConnectionState::connecting;
  if (const int error = open_tcp_socket(fd_, address.family()); error != 0) {
    return fail(ConnectionStep::socket, error);
  }
  if (options_.send_buffer_bytes > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &options_.send_buffer_bytes,
                 sizeof options_.send_buffer_bytes);
  }
  if (options_.keepalive_seconds > 0) enable_keepalive(fd_, options_.keepalive_seconds);
  if (options_.bind_any_local_port) {
    if (const int error = bind_any_local_port(fd_, address.family()); error != 0) {
      return fail(ConnectionStep::bind, error);
    }
  }
  const int started = start_connect(fd_, address);
  if (started == 0) {
    state_ = ConnectionState::up;
    return 0;
  }
  if (started != EINPROGRESS) return fail(ConnectionStep::connect, started);
  return EINPROGRESS;
}

int TcpConnection::fail(ConnectionStep step, int error_number) {
  close();
  failed_step_ = step;
  return error_number;
}

void TcpConnection::close() {
  close_socket(fd_);
  fd_ = -1;
  lookup_.release(ticket_);
  ticket_ = -1;
  state_ = ConnectionState::closed;
}

short TcpConnection::connect_events() const {
  return state_ == ConnectionState::connecting ? POLLOUT : 0;
}

int TcpConnection::send_some(const char* data, std::size_t length, std::size_t& sent) const {
  if (state_ != ConnectionState::up) return ENOTCONN;
  return bv::send_some(fd_, data, length, sent);
}

}  // namespace bv
