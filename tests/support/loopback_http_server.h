#pragma once
// A collection server on 127.0.0.1 for tests: listens on an ephemeral port in a
// background thread, records every raw request it reads, and behaves as told.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bv::test {

enum class HttpServerMode {
  kReplyAndClose,    // reply, then close at once
  kKeepAlive,        // reply and keep the connection for the keep-alive period,
                     // unless the request said "Connection: close"
  kRefuse,           // nothing listens on the port: connections are refused
  kNeverAnswer,      // accept and read, never reply, close only when the client does
  kResetMidRequest,  // read the first bytes of the request, then reset (RST)
  kNeverAccept,      // a full accept queue: a new connection never completes
  kTrickleReply,     // read the request, then send one byte of a reply every 200 ms, forever
};

class LoopbackHttpServer {
 public:
  // Gets the raw request; returns the HTTP status to reply with.
  using RequestHandler = std::function<int(const std::string& request)>;

  struct Options {
    HttpServerMode mode = HttpServerMode::kReplyAndClose;
    int port = 0;                // 0: an ephemeral port
    int keep_alive_ms = 15000;   // idle time before a kept connection is closed
    RequestHandler on_request;   // called on the connection's thread; may be empty
    // Sent as it stands instead of a reply, then the connection closed (an
    // empty text closes without a word).
    bool raw = false;
    std::string raw_reply;
    // With raw: hold the connection open, silent, after the reply, until the
    // client closes it.
    bool raw_hold_open = false;
  };

  explicit LoopbackHttpServer(HttpServerMode mode = HttpServerMode::kReplyAndClose);
  explicit LoopbackHttpServer(Options options);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // False when the socket could not be set up (port() is then 0).
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }

  // The raw bytes of each request read so far (cut short for kResetMidRequest).
  std::vector<std::string> requests() const;
  int connections_accepted() const { return accepted_.load(); }
  // Connections whose client has closed its end (or that the server closed).
  int connections_finished() const { return finished_.load(); }
  // Raw replies written whole (Options::raw).
  int raw_replies_sent() const { return raw_replies_sent_.load(); }
  // Waits until at least n requests are recorded or timeout_ms pass.
  bool wait_for_requests(std::size_t n, int timeout_ms) const;

  // Parts of a raw request.
  static std::string body_of(const std::string& request);
  // The value of the named header (name compared without case), or "" if absent.
  static std::string header_value(const std::string& request, const std::string& name);
  // The headers' Content-Length, or -1.
  static long content_length(const std::string& request);

 private:
  void accept_loop();
  void serve(int fd);
  // Reads one whole request (headers and Content-Length body) into `request`.
  // Returns false when the client closed first, the idle time ran out, or the
  // server is stopping; `request` then holds whatever arrived.
  bool read_request(int fd, std::string& pending, std::string& request, int idle_ms);
  void record(const std::string& request);
  void fill_accept_queue();

  Options options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::atomic<int> raw_replies_sent_{0};
  std::thread acceptor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> filler_fds_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<std::string> requests_;
};

}  // namespace bv::test
