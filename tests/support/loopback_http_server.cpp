#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace bv::test {

namespace {

constexpr int kPollSliceMs = 50;  // how often waiting threads look at the stop flag

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) < 0) return 0;
  return ntohs(address.sin_port);
}

bool write_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string reply_text(int status, bool closing) {
  const char* reason = status == 200   ? "OK"
                       : status == 204 ? "No Content"
                       : status == 302 ? "Found"
                       : status == 404 ? "Not Found"
                       : status == 500 ? "Internal Server Error"
                                       : "Error";
  const std::string body = std::string(reason) + "\n";
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  reply += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (closing) reply += "Connection: close\r\n";
  return reply + "\r\n" + body;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request parsing
// ---------------------------------------------------------------------------

std::string LoopbackHttpServer::header_value(const std::string& request, const std::string& name) {
  const std::size_t end = request.find("\r\n\r\n");
  const std::string head = lower(request.substr(0, end));
  const std::string key = "\r\n" + lower(name) + ":";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return "";
  std::size_t from = at + key.size();
  while (from < head.size() && head[from] == ' ') ++from;
  std::size_t line_end = head.find("\r\n", from);
  if (line_end == std::string::npos) line_end = head.size();
  return request.substr(from, line_end - from);
}

long LoopbackHttpServer::content_length(const std::string& request) {
  const std::string value = header_value(request, "Content-Length");
  if (value.empty()) return -1;
  char* end = nullptr;
  const long length = std::strtol(value.c_str(), &end, 10);
  return end == value.c_str() || length < 0 ? -1 : length;
}

std::string LoopbackHttpServer::body_of(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(HttpServerMode mode)
    : LoopbackHttpServer(Options{mode, 0, 15000, nullptr, false, ""}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(options_.port);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  const int port = bound_port(listen_fd_);
  if (options_.mode == HttpServerMode::kRefuse) {
    // Bound and closed: the port is known, and nothing listens on it.
    ::close(listen_fd_);
    listen_fd_ = -1;
    port_ = port;
    return;
  }
  const int backlog = options_.mode == HttpServerMode::kNeverAccept ? 0 : 16;
  if (::listen(listen_fd_, backlog) < 0 || ::pipe2(wake_pipe_, O_CLOEXEC) < 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = port;
  if (options_.mode == HttpServerMode::kNeverAccept) {
    fill_accept_queue();
    return;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  for (int fd : filler_fds_) ::close(fd);
  for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// With a backlog of 0 the queue holds one connection that nobody accepts; once
// it is full the kernel drops further handshakes, so a new connect hangs.
void LoopbackHttpServer::fill_accept_queue() {
  const sockaddr_in address = loopback(port_);
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    filler_fds_.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
  }
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return requests_.size() >= n; });
}

void LoopbackHttpServer::record(const std::string& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  recorded_.notify_all();
}

// ---------------------------------------------------------------------------
// Serving
// ---------------------------------------------------------------------------

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(threads_mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

bool LoopbackHttpServer::read_request(int fd, std::string& pending, std::string& request,
                                      int idle_ms) {
  request.clear();
  int idle = 0;
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = pending.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const long length = content_length(pending.substr(0, head_end + 4));
      const std::size_t total = head_end + 4 + static_cast<std::size_t>(length < 0 ? 0 : length);
      if (pending.size() >= total) {
        request = pending.substr(0, total);
        pending.erase(0, total);
        return true;
      }
    }
    if (stopping_ || (idle_ms >= 0 && idle >= idle_ms)) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      idle += kPollSliceMs;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // closed by the client, or reset
    pending.append(buffer, static_cast<std::size_t>(n));
    idle = 0;
  }
  request = pending;
  pending.clear();
  return false;
}

void LoopbackHttpServer::serve(int fd) {
  std::string pending;
  std::string request;
  switch (options_.mode) {
    case HttpServerMode::kResetMidRequest: {
      char buffer[64];
      pollfd p{fd, POLLIN, 0};
      while (!stopping_ && ::poll(&p, 1, kPollSliceMs) == 0) {
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      record(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string());
      const linger abort_on_close{1, 0};  // close sends RST instead of FIN
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
      break;
    }
    case HttpServerMode::kNeverAnswer: {
      if (read_request(fd, pending, request, -1) || !request.empty()) record(request);
      // Hold the connection, silent, until the client gives up.
      char buffer[1024];
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
      break;
    }
    case HttpServerMode::kTrickleReply: {
      if (read_request(fd, pending, request, -1) || !request.empty()) record(request);
      const std::string reply = reply_text(200, false);
      for (std::size_t i = 0; !stopping_; i = (i + 1) % reply.size()) {
        if (::send(fd, &reply[i], 1, MSG_NOSIGNAL) != 1) break;
        for (int waited = 0; waited < 200 && !stopping_; waited += kPollSliceMs) {
          ::poll(nullptr, 0, kPollSliceMs);
        }
      }
      break;
    }
    default: {
      const bool keep_alive = options_.mode == HttpServerMode::kKeepAlive;
      // The first request may take as long as the client likes; later ones on
      // a kept connection only as long as the keep-alive period.
      int idle_ms = -1;
      while (read_request(fd, pending, request, idle_ms)) {
        record(request);
        if (options_.raw) {
          if (write_all(fd, options_.raw_reply)) ++raw_replies_sent_;
          request.clear();
          char buffer[1024];
          while (options_.raw_hold_open && !stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
          }
          break;
        }
        const int status = options_.on_request ? options_.on_request(request) : 200;
        const bool closing =
            !keep_alive || lower(header_value(request, "Connection")) == "close";
        request.clear();
        if (!write_all(fd, reply_text(status, closing)) || closing) break;
        idle_ms = options_.keep_alive_ms;
      }
      if (!request.empty()) record(request);  // cut short by the client
      break;
    }
  }
  ::close(fd);
  ++finished_;
}

}  // namespace bv::test
