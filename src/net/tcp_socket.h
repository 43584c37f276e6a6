#pragma once
// The socket calls of one upload. Every wait is bounded by one deadline, so a
// silent or stalled server cannot hold the station (and its serial port) for
// longer than the upload time-out. Each call returns 0 or an errno value.
#include <netinet/in.h>

#include <cstddef>

#include "net/deadline.h"

namespace bv {

// socket(AF_INET, SOCK_STREAM, 0) into fd.
int open_tcp_socket(int& fd);
// Binds to the wildcard address and a port the system chooses.
int bind_any_local_port(int fd);
// Connects without blocking past the deadline: ETIMEDOUT when it passes.
int connect_by(int fd, const sockaddr_in& server, const Deadline& deadline);
// Sends all bytes, continuing short writes. A peer that has gone away gives
// EPIPE or ECONNRESET, never a signal.
int send_all_by(int fd, const char* data, std::size_t length, const Deadline& deadline);
// Reads the reply until the peer closes, keeping its first line (without the
// line end, cut to fit) in status_line; the rest is discarded. A failed read
// also ends the reply (0); only the deadline passing gives ETIMEDOUT.
int read_reply_by(int fd, const Deadline& deadline, char* status_line, std::size_t capacity);
void close_socket(int fd);
// TCP keepalive: probes after idle_seconds of silence, four of them a quarter
// of that apart (at least a second); a peer that answers none is gone, and
// the next read fails with ETIMEDOUT.
void enable_keepalive(int fd, int idle_seconds);

}  // namespace bv
