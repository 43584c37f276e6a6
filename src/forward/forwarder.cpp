#include "forward/forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <netdb.h>

#include "ais/nmea_fields.h"
#include "net/listener.h"
#include "net/resolve.h"
#include "net/tcp_socket.h"
#include "net/socket_address.h"

namespace bv {

namespace {

// Poll entries name their owner: a destination's index, the listening
// socket, or a client's index past kClientBase.
constexpr int kListenEntry = 100;
constexpr int kClientBase = 200;

// A UDP destination refused this recently still shows as refused.
constexpr std::int64_t kRefusedShownMs = 10000;
// How long the listening socket rests when no descriptor can be freed to shed
// a waiting connection.
constexpr std::int64_t kListenRestMs = 1000;
// The system takes this down to its own most (net.core.somaxconn): programs
// connecting together at start-up are all queued rather than kept retrying.
constexpr int kListenBacklog = INT_MAX;

int open_reserve_descriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The kernel's own send buffer for a TCP peer is kept small too (instead of
// growing to megabytes), so a peer that stops reading shows within a minute
// or so at line rate rather than holding on to a backlog of old sentences.
constexpr int kSocketSendBytes = 64 * 1024;

void limit_send_buffer(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketSendBytes, sizeof kSocketSendBytes);
}

int open_socket(int family, int type) {
  return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace

Forwarder::Forwarder(Clock& clock, const Console& console, NameLookup& lookup)
    : clock_(clock), console_(console), lookup_(lookup) {}

Forwarder::~Forwarder() {
  for (int i = 0; i < count_; ++i) {
    close_destination(destinations_[i]);
    lookup_.release(destinations_[i].lookup_ticket);
  }
  for (Client& c : clients_) {
    if (c.fd >= 0) ::close(c.fd);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

int Forwarder::start(const ForwardSettings& settings, int station_serial) {
  settings_ = &settings;
  station_serial_ = station_serial;
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (settings.listen_given) {
    // Start-up may wait for a name's answer: nothing is read yet.
    if (const int error =
            open_listener(settings.listen.host, settings.listen.port, kListenBacklog, listen_fd_);
        error != 0) {
      return error;
    }
    reserve_fd_ = open_reserve_descriptor();
  }
  count_ = settings.target_count;
  for (int i = 0; i < count_; ++i) {
    Destination& d = destinations_[i];
    d.target = &settings.targets[i];
    // A TCP destination's send buffer is kept small, as a client's is.
    if (d.target->kind == ForwardKind::tcp) {
      d.tcp.emplace(lookup_, ConnectionOptions{.send_buffer_bytes = kSocketSendBytes});
    }
    // A numeric address or a name in /etc/hosts is answered at once, and the
    // destination opened now; the others are opened when their answer comes.
    resolve(d, now_ms);
    take_answer(d, now_ms);
    if (state_of(d) == State::down) open_destination(d, now_ms);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Destinations

void Forwarder::resolve(Destination& d, std::int64_t now_ms) {
  if (d.lookup_ticket >= 0) return;  // asked already
  d.resolved_ms = now_ms;
  d.lookup_ticket = lookup_.start(d.target->host);
  // Every slot taken: a failed look-up, tried again like one.
  if (d.lookup_ticket < 0) use_answer(d, lookup_error_number(EAI_MEMORY), {}, now_ms);
}

void Forwarder::take_answer(Destination& d, std::int64_t now_ms) {
  SocketAddress address;
  int error = 0;
  if (d.lookup_ticket < 0 || !lookup_.finished(d.lookup_ticket, address, error)) return;
  lookup_.release(d.lookup_ticket);
  d.lookup_ticket = -1;
  use_answer(d, error, address, now_ms);
}

void Forwarder::use_answer(Destination& d, int error, const SocketAddress& address,
                           std::int64_t now_ms) {
  if (error != 0) {
    // A name known before keeps its last address until the look-up works again.
    if (d.address.empty()) {
      fail(d, error, now_ms);
    } else {
      ++d.counters.errors;
    }
    return;
  }
  const State before = state_of(d);
  const bool moved = !d.address.same_host(address);
  d.address = address;
  set_socket_port(d.address, d.target->port);
  if (before == State::unresolved) {
    d.backoff.attempt_now();
  } else if (moved && (before == State::up || before == State::connecting)) {
    // The name leads elsewhere now: connect there.
    close_destination(d);
    d.backoff.attempt_now();
  }
}

Forwarder::State Forwarder::state_of(const Destination& d) {
  if (d.address.empty()) return State::unresolved;
  if (d.tcp) return d.tcp->up() ? State::up : d.tcp->opening() ? State::connecting : State::down;
  // A UDP socket is kept only while connected.
  return d.udp_fd >= 0 ? State::up : State::down;
}

void Forwarder::close_destination(Destination& d) {
  if (d.udp_fd >= 0) ::close(d.udp_fd);
  d.udp_fd = -1;
  if (d.tcp) d.tcp->close();
  d.out.buffered = 0;
}

void Forwarder::open_destination(Destination& d, std::int64_t now_ms) {
  d.out.buffered = 0;
  if (d.tcp) {
    take_connect_outcome(d, d.tcp->open(d.address), now_ms);
    return;
  }
  const int fd = open_socket(d.address.family(), SOCK_DGRAM);
  if (fd < 0) {
    fail(d, errno, now_ms);
    return;
  }
  d.udp_fd = fd;
  // A UDP socket is connected too, so a port that refuses shows in the next send.
  if (::connect(fd, d.address.get(), d.address.length) == 0) {
    d.connected_ms = now_ms;
  } else {
    fail(d, errno, now_ms);
  }
}

void Forwarder::take_connect_outcome(Destination& d, int outcome, std::int64_t now_ms) {
  // Called as the connection is opened and while it is made: 0 is its coming up.
  if (outcome == EINPROGRESS) return;
  if (outcome != 0) {
    fail(d, outcome, now_ms);
  } else {
    d.connected_ms = now_ms;
  }
}

void Forwarder::fail(Destination& d, int error_number, std::int64_t now_ms) {
  close_destination(d);
  ++d.counters.errors;
  // A peer that had stayed up a while starts again at the first wait; one
  // that accepts and drops at once backs off further.
  d.backoff.lost(now_ms, d.connected_ms != 0 ? now_ms - d.connected_ms : 0);
  d.connected_ms = 0;
  report(d, error_number, now_ms);
}

void Forwarder::report(Destination& d, int error_number, std::int64_t now_ms) {
  d.last_error = error_number;
  d.last_error_at = clock_.now();
  // Said once per kind of failure, not at every retry nor at every reconnection
  // of a peer that keeps failing the same way.
  if (error_number == d.reported_error && now_ms - d.reported_ms < kForwardReportIntervalMs) return;
  d.reported_error = error_number;
  d.reported_ms = now_ms;
  console_.report_errno(d.target->text, error_number);
}

void Forwarder::send_udp(Destination& d, const char* line, int length, std::int64_t now_ms) {
  const ssize_t n = ::send(d.udp_fd, line, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == length) {
    // A closed port lets every other datagram through (the refusal of one
    // shows in the send after it): a success says nothing new.
    ++d.counters.sent;
  } else {
    udp_send_failed(d, n < 0 ? errno : EMSGSIZE, now_ms);
  }
}

void Forwarder::udp_send_failed(Destination& d, int error_number, std::int64_t now_ms) {
  ++d.counters.dropped;
  if (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == ENOBUFS) return;
  // Refused (an ICMP answer to an earlier datagram) and the like: the
  // socket stays; the next sentence tries again.
  ++d.counters.errors;
  if (error_number == ECONNREFUSED) d.refused_ms = now_ms;
  report(d, error_number, now_ms);
}

void Forwarder::send_held_udp(Destination& d, std::int64_t now_ms) {
  mmsghdr messages[kForwardHeldLines];
  iovec pieces[kForwardHeldLines];
  for (int i = 0; i < held_count_; ++i) {
    pieces[i] = {held_ + held_starts_[i], static_cast<std::size_t>(held_lengths_[i])};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int next = 0;
  while (next < held_count_) {
    const int sent = ::sendmmsg(d.udp_fd, messages + next, static_cast<unsigned>(held_count_ - next),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      d.counters.sent += static_cast<std::uint64_t>(sent);
      next += sent;
    } else {
      // The line it stopped at is lost, as a single send's would be; the
      // rest are tried again.
      udp_send_failed(d, sent < 0 ? errno : EMSGSIZE, now_ms);
      ++next;
    }
  }
}

void Forwarder::send_held(std::int64_t now_ms) {
  if (held_count_ > 0) {
    for (int i = 0; i < count_; ++i) {
      Destination& d = destinations_[i];
      if (d.target->kind == ForwardKind::udp && state_of(d) == State::up) send_held_udp(d, now_ms);
    }
    held_count_ = 0;
    held_bytes_ = 0;
  }
  if (!tcp_held_) return;
  tcp_held_ = false;
  for (int i = 0; i < count_; ++i) {
    Destination& d = destinations_[i];
    if (!d.tcp || !d.tcp->up() || d.out.buffered == 0) continue;
    if (const int error = d.out.flush(d.tcp->fd()); error != 0) fail(d, error, now_ms);
  }
  for (Client& c : clients_) {
    if (c.fd < 0 || c.out.buffered == 0) continue;
    if (c.out.flush(c.fd) != 0) {
      ++listen_counters_.errors;
      close_client(c);
    }
  }
}

void Forwarder::after_feed() {
  holding_ = false;
  send_held(clock_.monotonic_ms());
}

int Forwarder::SendBuffer::flush(int fd) {
  std::size_t sent = 0;
  const int error = send_some(fd, bytes, static_cast<std::size_t>(buffered), sent);
  std::memmove(bytes, bytes + sent, static_cast<std::size_t>(buffered) - sent);
  buffered -= static_cast<int>(sent);
  return error;
}

int Forwarder::queue_line(int fd, SendBuffer& out, ForwardCounters& counters, const char* line,
                          int length) {
  // What was held for it goes first, so that only a peer that is not
  // reading finds its buffer full.
  if (holding_ && !out.has_room(length)) {
    if (const int error = out.flush(fd); error != 0) {
      ++counters.dropped;
      return error;
    }
  }
  if (!out.has_room(length)) {
    ++counters.dropped;
    return ENOBUFS;
  }
  std::memcpy(out.bytes + out.buffered, line, static_cast<std::size_t>(length));
  out.buffered += length;
  ++counters.sent;
  if (holding_) {
    tcp_held_ = true;
    return 0;
  }
  return out.flush(fd);
}

void Forwarder::queue_tcp(Destination& d, const char* line, int length, std::int64_t now_ms) {
  if (!d.tcp->up()) {
    ++d.counters.dropped;
    return;
  }
  // A peer this far behind is not reading: start again rather than wait.
  if (const int error = queue_line(d.tcp->fd(), d.out, d.counters, line, length); error != 0) {
    fail(d, error, now_ms);
  }
}

void Forwarder::queue_client(Client& c, const char* line, int length) {
  const int error = queue_line(c.fd, c.out, listen_counters_, line, length);
  if (error == 0) return;
  // A chart plotter that cannot keep up is let go, never waited for.
  if (error != ENOBUFS) ++listen_counters_.errors;
  close_client(c);
}

// ---------------------------------------------------------------------------
// The listening port

void Forwarder::close_client(Client& c) {
  ::close(c.fd);
  c.fd = -1;
  c.out.buffered = 0;
}

void Forwarder::shed_connection(int error_number, std::int64_t now_ms) {
  ++listen_counters_.errors;
  if (listen_reported_ms_ < 0 || now_ms - listen_reported_ms_ >= kForwardReportIntervalMs) {
    listen_reported_ms_ = now_ms;
    console_.report_errno(settings_->listen.text, error_number);
  }
  if (reserve_fd_ >= 0) {
    ::close(reserve_fd_);
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    reserve_fd_ = open_reserve_descriptor();
    if (fd >= 0) return;
  }
  // Nothing to shed with: the connection waits, and the socket rests meanwhile.
  listen_resume_ms_ = now_ms + kListenRestMs;
  if (reserve_fd_ < 0) reserve_fd_ = open_reserve_descriptor();
}

void Forwarder::accept_clients(std::int64_t now_ms) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        shed_connection(errno, now_ms);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        ++listen_counters_.errors;
      }
      return;
    }
    Client* free_slot = nullptr;
    for (Client& c : clients_) {
      if (c.fd < 0) {
        free_slot = &c;
        break;
      }
    }
    if (free_slot == nullptr) {
      // Every place is taken: accepted and closed at once, so it does not wait.
      ::close(fd);
      ++listen_counters_.errors;
      continue;
    }
    limit_send_buffer(fd);
    free_slot->fd = fd;
    free_slot->out.buffered = 0;
  }
}

// ---------------------------------------------------------------------------
// Sentences

void Forwarder::on_sentence(const char* text, int length) {
  int used = 0;
  if (settings_ != nullptr && settings_->tags) {
    char tag[64];
    const int tag_length = std::snprintf(tag, sizeof tag, "c:%lld,s:BU%d",
                                         static_cast<long long>(clock_.now()), station_serial_);
    const unsigned checksum = nmea_checksum(tag, tag_length);
    used = std::snprintf(line_, sizeof line_, "\\%s*%02X\\", tag, checksum);
  }
  // The assembler's line holds at most kMaxLineLength characters.
  if (length > kForwardLineCapacity - used - 2) length = kForwardLineCapacity - used - 2;
  std::memcpy(line_ + used, text, static_cast<std::size_t>(length));
  used += length;
  line_[used++] = '\r';
  line_[used++] = '\n';
  send_line(line_, used);
}

void Forwarder::send_line(const char* line, int used) {
  if (used <= 0 || used > kForwardLongestLine) return;
  const std::int64_t now_ms = clock_.monotonic_ms();
  const bool hold_udp = holding_;
  if (hold_udp) {
    if (held_count_ == kForwardHeldLines || held_bytes_ + used > kForwardHeldBytes) {
      send_held(now_ms);
    }
    std::memcpy(held_ + held_bytes_, line, static_cast<std::size_t>(used));
    held_starts_[held_count_] = held_bytes_;
    held_lengths_[held_count_++] = used;
    held_bytes_ += used;
  }
  for (int i = 0; i < count_; ++i) {
    Destination& d = destinations_[i];
    if (d.tcp) {
      queue_tcp(d, line, used, now_ms);
    } else if (d.udp_fd < 0) {
      ++d.counters.dropped;
    } else if (!hold_udp) {
      send_udp(d, line, used, now_ms);
    }
  }
  for (Client& c : clients_) {
    if (c.fd >= 0) queue_client(c, line, used);
  }
}

// ---------------------------------------------------------------------------
// Waiting and serving

int Forwarder::add_poll_fds(pollfd* fds, int capacity) {
  int n = 0;
  for (int i = 0; i < count_ && n < capacity; ++i) {
    const Destination& d = destinations_[i];
    // A UDP socket is never waited on; a TCP one while it connects, has
    // bytes waiting, or may be closed by its peer.
    if (!d.tcp || d.tcp->fd() < 0) continue;
    short events = POLLIN | d.tcp->connect_events();
    if (d.out.buffered > 0) events |= POLLOUT;
    fds[n] = {d.tcp->fd(), events, 0};
    polled_[n++] = i;
  }
  if (listen_fd_ >= 0 && n < capacity && clock_.monotonic_ms() >= listen_resume_ms_) {
    fds[n] = {listen_fd_, POLLIN, 0};
    polled_[n++] = kListenEntry;
  }
  for (int i = 0; i < kMaxListenClients && n < capacity; ++i) {
    const Client& c = clients_[i];
    if (c.fd < 0) continue;
    // Clients only receive: what they send is never read (once their window
    // fills, their sends wait), so a talkative one costs nothing and one that
    // shuts its sending side keeps receiving. A hang-up or error is reported
    // whatever the events asked; a client that went quietly shows at the next write.
    fds[n] = {c.fd, static_cast<short>(c.out.buffered > 0 ? POLLOUT : 0), 0};
    polled_[n++] = kClientBase + i;
  }
  return n;
}

void Forwarder::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  char discard[512];
  for (int k = 0; k < count; ++k) {
    const short revents = fds[k].revents;
    if (revents == 0) continue;
    const int owner = polled_[k];
    if (owner == kListenEntry) {
      accept_clients(now_ms);
    } else if (owner >= kClientBase) {
      Client& c = clients_[owner - kClientBase];
      if (c.fd != fds[k].fd) continue;
      bool open = (revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
      if (open && (revents & POLLOUT)) open = c.out.flush(c.fd) == 0;
      if (!open) close_client(c);
    } else {
      Destination& d = destinations_[owner];
      if (!d.tcp || d.tcp->fd() != fds[k].fd) continue;
      if (d.tcp->opening()) {
        take_connect_outcome(d, d.tcp->advance(revents), now_ms);
        continue;
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(d.tcp->fd(), discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0) {
          fail(d, ECONNRESET, now_ms);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          fail(d, errno, now_ms);
          continue;
        }
      }
      if (revents & POLLOUT) {
        if (const int error = d.out.flush(d.tcp->fd()); error != 0) fail(d, error, now_ms);
      }
    }
  }
  run_timers(now_ms);
}

void Forwarder::run_timers(std::int64_t now_ms) {
  for (int i = 0; i < count_; ++i) {
    Destination& d = destinations_[i];
    take_answer(d, now_ms);
    if (state_of(d) == State::unresolved) {
      if (d.backoff.due(now_ms)) resolve(d, now_ms);
    } else if (now_ms - d.resolved_ms >= kForwardResolveIntervalMs) {
      resolve(d, now_ms);
    }
    take_answer(d, now_ms);
    if (state_of(d) == State::down && d.backoff.due(now_ms)) open_destination(d, now_ms);
  }
}

// ---------------------------------------------------------------------------
// Counters

ForwardView Forwarder::view(int index) const {
  if (index >= count_) {
    int clients = 0;
    for (const Client& c : clients_) clients += c.fd >= 0 ? 1 : 0;
    return {settings_->listen.text, "listening", listen_counters_, clients};
  }
  const Destination& d = destinations_[index];
  static constexpr const char* kStateNames[] = {"unresolved", "connecting", "up", "down"};
  const State state = state_of(d);
  if (state == State::up && d.refused_ms != 0 &&
      clock_.monotonic_ms() - d.refused_ms < kRefusedShownMs) {
    return {d.target->text, "refused", d.counters, -1, d.last_error, d.last_error_at};
  }
  return {d.target->text, kStateNames[static_cast<int>(state)], d.counters, -1, d.last_error,
          d.last_error_at};
}

int Forwarder::listen_port() const {
  SocketAddress local;
  local.length = sizeof local.storage;
  if (listen_fd_ < 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0) {
    return 0;
  }
  return socket_port(local);
}

}  // namespace bv
