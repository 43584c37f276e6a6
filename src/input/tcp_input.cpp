#include "input/tcp_input.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "input/wait_readable.h"

namespace bv {

void TcpInput::configure(const char* host, int port, const char* name, int keepalive_seconds) {
  std::snprintf(host_, sizeof host_, "%s", host);
  port_ = port;
  std::snprintf(name_, sizeof name_, "%s", name);
  connection_.set_options({.keepalive_seconds = keepalive_seconds});
}

int TcpInput::reopen() {
  connect_limit_ms_ = 0;
  outcome_ = connection_.open(host_, port_);
  // Takes a first step at once with no events, so an attempt that is already settled is reported
  // by this call.
  advance(0, clock_.monotonic_ms());
  return outcome_;
}

void TcpInput::close_input() {
  connection_.close();
  // Any outcome but EINPROGRESS makes later steps return early, so a closed connection is not
  // advanced.
  outcome_ = ENOTCONN;
}

void TcpInput::advance(short revents, std::int64_t now_ms) {
  if (outcome_ != EINPROGRESS) return;
  outcome_ = connection_.advance(revents);
  if (connection_.state() != ConnectionState::connecting) return;
  // The limit is set on the first step that finds the connection connecting, so look-up time is
  // not counted: first seen at 5000 ms, it is given up at 8000 ms.
  if (connect_limit_ms_ == 0) connect_limit_ms_ = now_ms + kFeedConnectWaitMs;
  if (now_ms >= connect_limit_ms_) {
    connection_.close();
    outcome_ = ETIMEDOUT;
  }
}

int TcpInput::add_poll_fds(pollfd* fds, int capacity) {
  if (capacity < 1 || connection_.connect_events() == 0) return 0;
  fds[0] = {connection_.fd(), connection_.connect_events(), 0};
  return 1;
}

void TcpInput::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  // The descriptor may have changed or not been polled this round; events are then taken as none.
  const short revents = count > 0 && fds[0].fd == connection_.fd() ? fds[0].revents : 0;
  // Also takes the look-up's answer, which the resolver's own entries brought.
  advance(revents, now_ms);
}

int TcpInput::wait_limit_ms(int longest) const {
  if (connection_.state() != ConnectionState::connecting || connect_limit_ms_ == 0) return longest;
  const std::int64_t left = connect_limit_ms_ - clock_.monotonic_ms();
  if (left <= 0) return 0;
  // With the limit at 8000 ms, the clock at 7600 and a longest wait of 1000, the poll sleeps 400
  // ms, so the timeout is noticed on time.
  return left < longest ? static_cast<int>(left) : longest;
}

ReadResult TcpInput::read_bytes(char* buffer, int capacity) {
  const int fd = connection_.fd();
  const int ready = wait_readable(fd);
  if (ready == 0) return {ReadStatus::silent, 0, 0};
  if (ready < 0) return {ReadStatus::failed, 0, errno};
  const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (n > 0) {
    return {.status = ReadStatus::bytes, .count = static_cast<int>(n), .all_taken = n < capacity};
  }
  if (n == 0) return {ReadStatus::hung_up, 0, 0};
  if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
  return {ReadStatus::failed, 0, errno};
}

}  // namespace bv
