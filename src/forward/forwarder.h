#pragma once
// Sends every verified sentence on, as received and ending CR LF, to UDP and
// TCP destinations and to the local programs connected to a listening port.
// Nothing here ever waits: sockets are non-blocking, a destination that is
// down or full loses the sentence (counted), and connections are made and
// drained as the main loop's poll finds them ready.
#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "common/clock.h"
#include "common/console.h"
#include "ais/sentence_listener.h"
#include "common/socket_watch.h"
#include "forward/forward_settings.h"
#include "net/backoff.h"
#include "net/name_lookup.h"
#include "net/socket_address.h"
#include "net/tcp_connection.h"

namespace bv {

// Bytes waiting for one TCP peer; a peer that falls this far behind is dropped.
inline constexpr int kForwardBufferBytes = 16 * 1024;
inline constexpr int kMaxListenClients = 16;
// Names are looked up again this often, so a moved destination is followed.
inline constexpr std::int64_t kForwardResolveIntervalMs = 10 * 60 * 1000;
// The most poll entries the forwarder asks for.
inline constexpr int kForwardPollFds = kMaxForwards + 1 + kMaxListenClients;
// The longest sentence line sent: a sentence and its tag block.
inline constexpr int kForwardLineCapacity = 600;
// Lines held for the UDP destinations while a read's bytes are fed, then
// sent to each in one system call; more leave in as many as they need.
inline constexpr int kForwardHeldLines = 64;
inline constexpr int kForwardHeldBytes = kForwardHeldLines * kForwardLineCapacity;
// The longest line send_line takes (a decoded message as JSON).
inline constexpr int kForwardLongestLine = 4096;
// The views of both forwarders, sentences' and decoded messages': each one's
// destinations and its listening port.
inline constexpr int kMaxForwardViews = 2 * (kMaxForwards + 1);

struct ForwardCounters {
  std::uint64_t sent = 0;     // sentences handed to the socket
  std::uint64_t dropped = 0;  // sentences lost: destination down, or no room
  std::uint64_t errors = 0;   // failed look-ups, connections and sends
};

// A failure already reported is reported again, unchanged, at most this often.
inline constexpr std::int64_t kForwardReportIntervalMs = 60 * 60 * 1000;

// "unresolved", "connecting", "up", "down" (waiting to retry), "refused" (a
// UDP destination whose port refuses what is sent), or "listening".
struct ForwardView {
  const char* name;
  const char* state;
  ForwardCounters counters;
  int clients;  // listening port only; -1 otherwise
  // The last failure (an errno value, 0: none) and its wall-clock time.
  int last_error = 0;
  std::time_t last_error_at = 0;
};

class Forwarder final : public SentenceListener, public SocketWatch {
 public:
  // Names are looked up through lookup, which the loop serves too.
  Forwarder(Clock& clock, const Console& console, NameLookup& lookup);
  ~Forwarder() override;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Looks the destinations up and starts their connections; opens the
  // listening port. Returns 0, or the error number of a listening port that
  // cannot be had (the only failure that ends start-up); station_serial goes
  // into the tag blocks.
  int start(const ForwardSettings& settings, int station_serial);

  // The sentence as a line ending CR LF, with its tag block when asked for.
  void on_sentence(const char* text, int length) override;
  // A whole line (its line end included, at most kForwardLongestLine bytes)
  // to every destination and client, under the same rules as a sentence.
  void send_line(const char* line, int length);

  bool watching() const override { return count_ > 0 || listen_fd_ >= 0; }
  int add_poll_fds(pollfd* fds, int capacity) override;
  void after_poll(const pollfd* fds, int count, std::int64_t now_ms) override;
  // Between the two, sentences are held: each UDP destination gets them in
  // one sendmmsg, and each TCP peer in the fewest writes, when the bytes of
  // the read have been fed. Outside them every sentence leaves at once.
  void before_feed() override { holding_ = true; }
  void after_feed() override;

  // Destinations in command-line order, then the listening port.
  int view_count() const { return count_ + (listen_fd_ >= 0 ? 1 : 0); }
  ForwardView view(int index) const;
  // The port the listening socket got (for a test's port 0).
  int listen_port() const;

 private:
  enum class State { unresolved, connecting, up, down };
  // Bytes waiting for one TCP peer, a destination or a client.
  struct SendBuffer {
    int buffered = 0;
    char bytes[kForwardBufferBytes];
    bool has_room(int length) const { return kForwardBufferBytes - buffered >= length; }
    // Sends what the socket takes, keeping the rest: 0 or the error number.
    int flush(int fd);
  };
  struct Destination {
    const ForwardTarget* target = nullptr;
    int udp_fd = -1;
    // A TCP destination's connection, made to the address its name gave.
    std::optional<TcpConnection> tcp;
    SocketAddress address{};  // empty until the name is first answered
    std::int64_t resolved_ms = 0;
    int lookup_ticket = -1;  // a look-up in flight
    Backoff backoff;
    std::int64_t connected_ms = 0;
    int reported_error = 0;
    std::int64_t reported_ms = 0;
    int last_error = 0;
    std::time_t last_error_at = 0;
    // The last refusal of a UDP destination; 0: none.
    std::int64_t refused_ms = 0;
    ForwardCounters counters;
    SendBuffer out;
  };
  struct Client {
    int fd = -1;
    SendBuffer out;
  };

  // Where a destination stands: unresolved until its name is first answered,
  // then whatever its socket says (a TCP one's, its connection's state).
  static State state_of(const Destination& d);

  // Starts looking the name up; the answer is taken by take_answer.
  void resolve(Destination& d, std::int64_t now_ms);
  void take_answer(Destination& d, std::int64_t now_ms);
  void use_answer(Destination& d, int error, const SocketAddress& address, std::int64_t now_ms);
  void open_destination(Destination& d, std::int64_t now_ms);
  // Closes the destination's socket, and forgets what was waiting for it.
  static void close_destination(Destination& d);
  // A TCP destination's connection step: up, still connecting, or failed.
  void take_connect_outcome(Destination& d, int outcome, std::int64_t now_ms);
  void fail(Destination& d, int error_number, std::int64_t now_ms);
  // Tells the operator of a failure: a new one at once, the same one again
  // only after kForwardReportIntervalMs.
  void report(Destination& d, int error_number, std::int64_t now_ms);
  void send_udp(Destination& d, const char* line, int length, std::int64_t now_ms);
  // The held lines to every UDP destination that is up, and the TCP peers' buffers.
  void send_held(std::int64_t now_ms);
  void send_held_udp(Destination& d, std::int64_t now_ms);
  // A failed send of one line: counted, and reported as it deserves.
  void udp_send_failed(Destination& d, int error_number, std::int64_t now_ms);
  void queue_tcp(Destination& d, const char* line, int length, std::int64_t now_ms);
  void queue_client(Client& c, const char* line, int length);
  // The one way a line goes to a TCP peer: queued (counted sent, else
  // dropped) and, unless lines are being held, sent as far as the socket
  // takes. 0, ENOBUFS for a peer this far behind (not reading), or the
  // send's error number.
  int queue_line(int fd, SendBuffer& out, ForwardCounters& counters, const char* line,
                 int length);
  void accept_clients(std::int64_t now_ms);
  // With no descriptor left for it, the waiting connection is taken with the
  // reserve one and closed, so it does not keep the listening socket ready.
  void shed_connection(int error_number, std::int64_t now_ms);
  void close_client(Client& c);
  void run_timers(std::int64_t now_ms);

  Clock& clock_;
  const Console& console_;
  NameLookup& lookup_;
  const ForwardSettings* settings_ = nullptr;
  int station_serial_ = 0;
  Destination destinations_[kMaxForwards];
  int count_ = 0;
  int listen_fd_ = -1;
  // Held open to be given up when the descriptors run out (see shed_connection).
  int reserve_fd_ = -1;
  // The listening socket is not polled before this (no descriptor to shed with).
  std::int64_t listen_resume_ms_ = 0;
  std::int64_t listen_reported_ms_ = -1;
  Client clients_[kMaxListenClients];
  ForwardCounters listen_counters_;
  // Which poll entry belongs to what, from the last add_poll_fds.
  int polled_[kForwardPollFds] = {};
  char line_[kForwardLineCapacity] = {};
  bool holding_ = false;
  // The held lines packed one after another.
  char held_[kForwardHeldBytes] = {};
  int held_starts_[kForwardHeldLines] = {};
  int held_lengths_[kForwardHeldLines] = {};
  int held_count_ = 0;
  int held_bytes_ = 0;
  // Some TCP peer's buffer has bytes held for it.
  bool tcp_held_ = false;
};

}  // namespace bv
