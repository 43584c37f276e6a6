#pragma once
// A TCP feed server on 127.0.0.1 that a test drives by hand: it accepts one
// client, sends what the test says, and can be stopped and started again on
// the same port, as a real feed server restarts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace bv::test {

class LoopbackFeedServer {
 public:
  // Listens on port (0: an ephemeral one).
  explicit LoopbackFeedServer(int port = 0) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      return;
    }
    socklen_t size = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackFeedServer() { stop(); }
  LoopbackFeedServer(const LoopbackFeedServer&) = delete;
  LoopbackFeedServer& operator=(const LoopbackFeedServer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }

  // Waits up to timeout_ms for a client; true once one is connected.
  bool accept_client(int timeout_ms) {
    pollfd ready{listen_fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return false;
    client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_fd_ >= 0;
  }
  bool send(const std::string& text) {
    return ::send(client_fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // Closes the client's connection; the server goes on listening.
  void drop_client() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
  }
  // Closes the client and stops listening.
  void stop() {
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    client_fd_ = listen_fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
};

}  // namespace bv::test
