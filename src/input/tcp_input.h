#pragma once
// A feed server's stream, chosen with "--input=tcp://HOST:PORT".
#include <cerrno>
#include <cstdint>

#include "common/clock.h"
#include "common/socket_watch.h"
#include "input/input_choice.h"
#include "input/recovering_source.h"
#include "net/name_lookup.h"
#include "net/tcp_connection.h"

namespace bv {

// The longest a feed server may take to accept a connection once its address
// is known; a host that drops connection requests is given up on then.
inline constexpr std::int64_t kFeedConnectWaitMs = 3000;
// How long a feed's bytes are let gather between reads.
inline constexpr int kFeedGatherMs = 50;

// A TCP client of a feed server; reconnected through a RecoveringSource. The
// connection is made beside reading: while its name is looked up and its
// connection made, the loop's poll serves it (watch it with the loop) and
// everything else goes on.
class TcpInput final : public ReopenableSource, public SocketWatch {
 public:
  TcpInput(Clock& clock, NameLookup& lookup) : clock_(clock), connection_(lookup) {}
  ~TcpInput() override = default;
  TcpInput(const TcpInput&) = delete;
  TcpInput& operator=(const TcpInput&) = delete;

  // What to connect to, the name messages give it, and how long the feed may
  // be silent before TCP keepalive probes it: a peer that has vanished
  // without closing is noticed after about twice that, and reconnected.
  void configure(const char* host, int port, const char* name, int keepalive_seconds);

  ReadResult read_bytes(char* buffer, int capacity) override;
  int wait_fd() const override { return connection_.up() ? connection_.fd() : -1; }
  // A feed's socket buffer holds far more than a busy feed brings in this time.
  int gather_ms() const override { return kFeedGatherMs; }
  // Looks the host up afresh (a feed server that moves is followed) and
  // starts connecting: 0, EINPROGRESS, or the error number.
  int reopen() override;
  int open_progress() override { return outcome_; }
  void close_input() override;
  const char* input_name() const override { return name_; }
  const char* hang_up_text() const override { return "connection closed by the server"; }
  const char* reopened_text() const override { return "Input reconnected"; }

  // While the connection is being made.
  bool watching() const override { return connection_.opening(); }
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

 private:
  // Takes the connection a step on; gives it up once it has waited too long
  // for the server.
  void advance(short revents, std::int64_t now_ms);

  Clock& clock_;
  TcpConnection connection_;
  // How the last opening went: 0, EINPROGRESS, or an error number.
  int outcome_ = ENOTCONN;
  // When the connection being made is given up; 0 until it is connecting.
  std::int64_t connect_limit_ms_ = 0;
  char host_[kInputHostCapacity] = "";
  int port_ = 0;
  char name_[kInputTextCapacity] = "";
};

}  // namespace bv
