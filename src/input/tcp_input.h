#pragma once
// A feed server's stream, chosen with "--input=tcp://HOST:PORT".
#include <cstdint>

#include "common/clock.h"
#include "input/recovering_source.h"
#include "input/input_choice.h"

namespace bv {

// The longest wait for a feed server to accept a connection.
inline constexpr std::int64_t kFeedConnectWaitMs = 3000;

// A TCP client of a feed server; reconnected through a RecoveringSource.
class TcpInput final : public ReopenableSource {
 public:
  explicit TcpInput(Clock& clock) : clock_(clock) {}
  ~TcpInput() override;
  TcpInput(const TcpInput&) = delete;
  TcpInput& operator=(const TcpInput&) = delete;

  // What to connect to, the name messages give it, and how long the feed may
  // be silent before TCP keepalive probes it: a peer that has vanished
  // without closing is noticed after about twice that, and reconnected.
  void configure(const char* host, int port, const char* name, int keepalive_seconds);

  ReadResult read_bytes(char* buffer, int capacity) override;
  int wait_fd() const override { return fd_; }
  // Resolves the host afresh and connects, waiting at most kFeedConnectWaitMs.
  int reopen() override;
  void close_input() override;
  const char* input_name() const override { return name_; }
  const char* hang_up_text() const override { return "connection closed by the server"; }
  const char* reopened_text() const override { return "Input reconnected"; }

 private:
  Clock& clock_;
  int fd_ = -1;
  char host_[kInputHostCapacity] = "";
  int port_ = 0;
  int keepalive_seconds_ = 60;
  char name_[kInputTextCapacity] = "";
};

}  // namespace bv
