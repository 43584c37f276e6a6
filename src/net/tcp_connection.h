#pragma once
// One TCP client connection, made one step at a time as the loop's poll finds
// it ready: the host looked up through NameLookup (a numeric address at once),
// a non-blocking connect, its outcome, then sends of what the socket takes
// now. Nothing here ever waits, so a peer whose name server is silent or whose
// host drops what is sent to it holds nothing else up. The feed input, the
// forwarding destinations and the upload each hold one.
#include <cstddef>

#include "net/name_lookup.h"
#include "net/socket_address.h"

namespace bv {

enum class ConnectionState { closed, resolving, connecting, up };
// Where a connection failed, for the message that says so.
enum class ConnectionStep { lookup, socket, bind, connect };

struct ConnectionOptions {
  // Bound to a port the system chooses before connecting.
  bool bind_any_local_port = false;
  // TCP keepalive after this many seconds of silence; 0: none.
  int keepalive_seconds = 0;
  // The kernel's send buffer for the socket; 0: the system's.
  int send_buffer_bytes = 0;
};

class TcpConnection {
 public:
  explicit TcpConnection(NameLookup& lookup, ConnectionOptions options = {})
      : lookup_(lookup), options_(options) {}
  ~TcpConnection() { close(); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // For the connections opened from now on.
  void set_options(const ConnectionOptions& options) { options_ = options; }

  // Starts connecting to host (a name, or an IPv4 or IPv6 address written
  // out) on port, closing any connection held. 0 once up; EINPROGRESS while
  // the name is looked up or the connection made; otherwise the error number,
  // with failed_step() saying where, and the connection closed.
  int open(const char* host, int port);
  // The same to an address known already.
  int open(const SocketAddress& address);
  // Takes the connection as far as it goes now: the look-up's answer, or,
  // once the socket polled for connect_events() shows revents, how the
  // connection went. The same results as open; 0 while up.
  int advance(short revents);
  void close();

  ConnectionState state() const { return state_; }
  bool up() const { return state_ == ConnectionState::up; }
  // Being looked up or connected: the caller polls and advances it.
  bool opening() const {
    return state_ == ConnectionState::resolving || state_ == ConnectionState::connecting;
  }
  ConnectionStep failed_step() const { return failed_step_; }
  int fd() const { return fd_; }
  // What the socket is polled for while the connection is made: POLLOUT
  // while connecting, otherwise nothing.
  short connect_events() const;
  // The address connected to, once the name has been answered.
  const SocketAddress& address() const { return address_; }

  // Sends what the socket takes now, from data + sent on, advancing sent: 0,
  // or the error number (a peer gone gives EPIPE or ECONNRESET, no signal).
  int send_some(const char* data, std::size_t length, std::size_t& sent) const;

 private:
  int connect_to(const SocketAddress& address);
  int fail(ConnectionStep step, int error_number);

  NameLookup& lookup_;
  ConnectionOptions options_;
  ConnectionState state_ = ConnectionState::closed;
  ConnectionStep failed_step_ = ConnectionStep::connect;
  int fd_ = -1;
  int ticket_ = -1;
  int port_ = 0;
  SocketAddress address_{};
};

}  // namespace bv
