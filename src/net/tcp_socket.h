#pragma once
// TCP client calls, each returning 0 or an errno value; none of them waits.
// TcpConnection (net/tcp_connection.h) takes them one at a time as the loop's
// poll finds the socket ready.
#include <netinet/in.h>

#include <cstddef>

#include "net/socket_address.h"

namespace bv {

// socket(family, SOCK_STREAM, 0) into fd, closed on exec.
int open_tcp_socket(int& fd, int family = AF_INET);
// Binds to the wildcard address of family and a port the system chooses.
int bind_any_local_port(int fd, int family = AF_INET);
// Makes fd non-blocking and starts connecting: 0 when connected already,
// EINPROGRESS while the connection is being made, or an errno value.
int start_connect(int fd, const SocketAddress& server);
// How a connection started earlier went, once the socket polls writable.
int connect_outcome(int fd);
// Sends what the socket takes now, from data + sent on, advancing sent. A
// peer that has gone away gives EPIPE or ECONNRESET, never a signal.
int send_some(int fd, const char* data, std::size_t length, std::size_t& sent);

void close_socket(int fd);
// TCP keepalive: probes after idle_seconds of silence, four of them a quarter
// of that apart (at least a second); a peer that answers none is gone, and
// the next read fails with ETIMEDOUT.
void enable_keepalive(int fd, int idle_seconds);

}  // namespace bv
