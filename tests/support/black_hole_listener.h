#pragma once
// A TCP port on 127.0.0.1 that drops connection requests without a word, as a
// host behind a firewall that drops them does: it listens with no room to
// queue a connection, one connection fills that room, and nobody accepts, so
// every further SYN is dropped and the client's connect waits, unanswered.
// Needs no privileges.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "support/loopback_sockets.h"

namespace bv::test {

class BlackHoleListener {
 public:
  // On an ephemeral port of 127.0.0.1, or on port of another loopback address.
  explicit BlackHoleListener(int port = 0, in_addr_t host = INADDR_LOOPBACK) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback_address(port);
    address.sin_addr.s_addr = htonl(host);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 0) != 0) {
      return;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(bound_port(listen_fd_)));
    // The one connection the queue holds: connected by the kernel, never accepted.
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    port_ = ntohs(address.sin_port);
  }
  ~BlackHoleListener() {
    if (filler_fd_ >= 0) ::close(filler_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  BlackHoleListener(const BlackHoleListener&) = delete;
  BlackHoleListener& operator=(const BlackHoleListener&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  int port_ = 0;
};

}  // namespace bv::test
