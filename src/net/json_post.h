#pragma once
// One HTTP POST of a JSON body beside the loop: the name looked up, the
// connection made, the request sent and the reply's status line read as the
// poll finds the socket ready, all within a deadline. What the alert URL and
// the roster's push each make of a post is theirs; the exchange is this.
#include <cstdint>
#include <string>

#include "net/http_reply.h"
#include "net/name_lookup.h"
#include "net/tcp_connection.h"

struct pollfd;

namespace bv {

class JsonPost {
 public:
  enum class Outcome { going, ok, rejected, failed };

  explicit JsonPost(NameLookup& lookup) : connection_(lookup) {}
  JsonPost(const JsonPost&) = delete;
  JsonPost& operator=(const JsonPost&) = delete;

  // Starts posting body to path on host:port (an IPv6 host without
  // brackets), to be over by deadline_ms (monotonic). The outcome may come
  // at once (a refused connection, say).
  Outcome start(const char* host, int port, const char* path, const std::string& body,
                std::int64_t now_ms, std::int64_t deadline_ms);
  bool going() const { return phase_ != Phase::idle; }

  int add_poll_fds(struct pollfd* fds, int capacity);
  // The exchange moved on with what the poll found, or ended by its deadline.
  Outcome after_poll(const struct pollfd* fds, int count, std::int64_t now_ms);
  // Ended, "timed out ...", once the deadline has passed; going before it.
  Outcome check_time_out(std::int64_t now_ms);
  // How long the loop may sleep before the deadline.
  int wait_limit_ms(int longest, std::int64_t now_ms) const;

  // Why the last post did not succeed ("cannot connect: Connection
  // refused", "rejected: HTTP/1.1 500 ...", "timed out connecting").
  const char* reason() const { return reason_; }
  // The reply's status code; 0 when no status line was read.
  int status_code() const { return status_code_; }

 private:
  enum class Phase { idle, connecting, sending, reading };

  Outcome take_connection_outcome(int outcome);
  Outcome send_request();
  Outcome end(Outcome outcome);

  TcpConnection connection_;
  ReplyReader reply_{};
  Phase phase_ = Phase::idle;
  std::string request_;
  std::size_t sent_ = 0;
  std::int64_t deadline_ms_ = 0;
  int status_code_ = 0;
  char reason_[ReplyReader::kStatusLineCapacity + 16] = "";
};

}  // namespace bv
