#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/resolve.h"

namespace bv {

static_assert(kLookupPollFds == ARES_GETSOCK_MAXNUM);

namespace {

// The getaddrinfo code that says what a c-ares status says, so that every
// failed look-up has the texts getaddrinfo would give.
int getaddrinfo_code(int ares_status) {
  switch (ares_status) {
    case ARES_SUCCESS:
      return 0;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return EAI_NONAME;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    // Called off: the name servers changed, or the caller stopped waiting.
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
      // What getaddrinfo says when the name servers do not help.
      return EAI_AGAIN;
    case ARES_ENOMEM:
      return EAI_MEMORY;
    default:
      return EAI_FAIL;
  }
}

}  // namespace

NameLookup::~NameLookup() {
  // Destroying the channel answers every open question with ARES_EDESTRUCTION.
  for (Slot& slot : slots_) slot.owner = nullptr;
  if (channel_ != nullptr) ares_destroy(channel_);
  if (library_ready_) ares_library_cleanup();
}

namespace {

void free_answer(ares_addrinfo* answer) {
  if (answer != nullptr) ares_freeaddrinfo(answer);
}

// Whether two looks at the settings file saw the same file, unchanged.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

int NameLookup::open(const char* name_servers, const char* resolv_conf) {
  if (resolv_conf_[0] != '\0') return 0;  // open already
  std::snprintf(name_servers_, sizeof name_servers_, "%s", name_servers ? name_servers : "");
  std::snprintf(resolv_conf_, sizeof resolv_conf_, "%s", resolv_conf);
  for (Slot& slot : slots_) slot.owner = this;
  // The resolver itself is made at the first name to look up: a station
  // whose peers are all numeric addresses never holds its memory.
  return 0;
}

int NameLookup::open_channel() {
  if (!library_ready_) {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      return lookup_error_number(EAI_MEMORY);
    }
    library_ready_ = true;
  }
  // A missing file is remembered as such; c-ares then asks 127.0.0.1.
  if (::stat(resolv_conf_, &settings_seen_) != 0) settings_seen_ = {};
  ares_options options{};
  options.resolvconf_path = resolv_conf_;
  const int status = ares_init_options(&channel_, &options, ARES_OPT_RESOLVCONF);
  if (status != ARES_SUCCESS) {
    channel_ = nullptr;
    return lookup_error_number(getaddrinfo_code(status));
  }
  if (socket_functions_ != nullptr) {
    ares_set_socket_functions(channel_, socket_functions_, socket_user_data_);
  }
  if (name_servers_[0] != '\0' &&
      ares_set_servers_ports_csv(channel_, name_servers_) != ARES_SUCCESS) {
    return EINVAL;
  }
  return 0;
}

void NameLookup::follow_settings_file() {
  struct stat now {};
  if (::stat(resolv_conf_, &now) != 0) now = {};
  if (channel_ != nullptr && same_file(now, settings_seen_)) return;
  // Questions still out went to the old servers, which may never answer:
  // taking the channel down answers each of them with a failure.
  if (channel_ != nullptr) ares_destroy(channel_);
  channel_ = nullptr;
  open_channel();
}

void NameLookup::call_off_questions() {
  if (channel_ != nullptr) ares_cancel(channel_);
  // Without a channel nothing can still be out.
  for (Slot& slot : slots_) {
    if (slot.state == SlotState::abandoned) slot.state = SlotState::free;
  }
}

int NameLookup::start(const char* host) {
  if (resolv_conf_[0] == '\0') return -1;  // never opened
  SocketAddress numeric;
  const bool written_out = parse_numeric_address(host, 0, numeric);
  if (!written_out) {
    follow_settings_file();
    if (channel_ == nullptr) return -1;
  }
  for (int ticket = 0; ticket < kLookupSlots; ++ticket) {
    Slot& slot = slots_[ticket];
    if (slot.state != SlotState::free) continue;
    slot.error = 0;
    slot.address = numeric;
    if (written_out) {
      // An address written out needs no resolver.
      slot.state = SlotState::answered;
      return ticket;
    }
    slot.state = SlotState::waiting;
    slot.family = AF_INET;
    std::snprintf(slot.host, sizeof slot.host, "%s", host);
    // A name in /etc/hosts calls on_answer before this returns.
    ask(slot);
    return ticket;
  }
  return -1;
}

bool parse_numeric_address(const char* host, int port, SocketAddress& address) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host, &v4) == 1) {
    address = make_socket_address(AF_INET, &v4, port);
  } else if (::inet_pton(AF_INET6, host, &v6) == 1) {
    address = make_socket_address(AF_INET6, &v6, port);
  } else {
    return false;
  }
  return true;
}

namespace {

// Apart, so that a numeric address never touches the stack a resolver takes.
[[gnu::noinline]] int wait_for_name(const char* host, int port, SocketAddress& address) {
  NameLookup lookup;
  lookup.open();
  const int ticket = lookup.start(host);
  if (ticket < 0) return lookup_error_number(EAI_AGAIN);
  SocketAddress found;
  int error = 0;
  // The resolver's own time-outs end the wait.
  while (!lookup.finished(ticket, found, error)) {
    pollfd fds[kLookupPollFds];
    const int count = lookup.add_poll_fds(fds, kLookupPollFds);
    if (::poll(fds, static_cast<nfds_t>(count), lookup.wait_limit_ms(1000)) < 0) {
      for (int i = 0; i < count; ++i) fds[i].revents = 0;
    }
    lookup.after_poll(fds, count, 0);
  }
  lookup.release(ticket);
  if (error != 0) return error;
  address = found;
  set_socket_port(address, port);
  return 0;
}

}  // namespace

int look_up_now(const char* host, int port, SocketAddress& address) {
  if (parse_numeric_address(host, port, address)) return 0;
  return wait_for_name(host, port, address);
}

int first_address(const ares_addrinfo* answer, int family, SocketAddress& address) {
  const std::size_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (answer != nullptr) {
    for (const ares_addrinfo_node* node = answer->nodes; node != nullptr; node = node->ai_next) {
      if (node->ai_family != family || node->ai_addr == nullptr ||
          node->ai_addrlen != static_cast<ares_socklen_t>(size) ||
          node->ai_addr->sa_family != family) {
        continue;
      }
      if (family == AF_INET6) {
        sockaddr_in6 found{};
        std::memcpy(&found, node->ai_addr, sizeof found);
        address = make_socket_address(AF_INET6, &found.sin6_addr, 0);
      } else {
        sockaddr_in found{};
        std::memcpy(&found, node->ai_addr, sizeof found);
        address = make_socket_address(AF_INET, &found.sin_addr, 0);
      }
      return 0;
    }
  }
  return lookup_error_number(getaddrinfo_code(ARES_ENODATA));
}

void NameLookup::ask(Slot& slot) {
  ares_addrinfo_hints hints{};
  hints.ai_family = slot.family;
  ares_getaddrinfo(channel_, slot.host, nullptr, &hints, &NameLookup::on_answer, &slot);
}

void NameLookup::on_answer(void* arg, int status, int /*timeouts*/, ares_addrinfo* answer) {
  Slot& slot = *static_cast<Slot*>(arg);
  if (slot.owner == nullptr || slot.state == SlotState::free) {
    // The resolver is being taken down, or the question was called off.
    free_answer(answer);
    return;
  }
  if (slot.state == SlotState::abandoned) {
    slot.state = SlotState::free;
    free_answer(answer);
    return;
  }
  // A name without an IPv4 address may have an IPv6 one: ask again.
  if ((status == ARES_ENODATA || status == ARES_ENOTFOUND ||
       (status == ARES_SUCCESS && first_address(answer, AF_INET, slot.address) != 0)) &&
      slot.family == AF_INET) {
    free_answer(answer);
    slot.family = AF_INET6;
    slot.owner->ask(slot);
    return;
  }
  slot.state = SlotState::answered;
  slot.error = lookup_error_number(getaddrinfo_code(status));
  if (slot.error == 0) slot.error = first_address(answer, slot.family, slot.address);
  free_answer(answer);
}

bool NameLookup::finished(int ticket, SocketAddress& address, int& error) const {
  if (ticket < 0 || ticket >= kLookupSlots) return false;
  const Slot& slot = slots_[ticket];
  if (slot.state != SlotState::answered) return false;
  address = slot.address;
  error = slot.error;
  return true;
}

void NameLookup::release(int ticket) {
  if (ticket < 0 || ticket >= kLookupSlots) return;
  Slot& slot = slots_[ticket];
  if (slot.state == SlotState::waiting) {
    slot.state = SlotState::abandoned;
    call_off_questions();
  } else if (slot.state == SlotState::answered) {
    slot.state = SlotState::free;
  }
}

bool NameLookup::watching() const {
  for (const Slot& slot : slots_) {
    if (slot.state == SlotState::waiting || slot.state == SlotState::abandoned) return true;
  }
  return false;
}

int NameLookup::add_poll_fds(pollfd* fds, int capacity) {
  if (channel_ == nullptr) return 0;
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
  int n = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM && n < capacity; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (events == 0) continue;
    fds[n++] = {sockets[i], events, 0};
  }
  return n;
}

void NameLookup::after_poll(const pollfd* fds, int count, std::int64_t /*now_ms*/) {
  if (channel_ == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const short revents = fds[i].revents;
    if (revents == 0) continue;
    const bool readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const bool writable = (revents & POLLOUT) != 0;
    ares_process_fd(channel_, readable ? fds[i].fd : ARES_SOCKET_BAD,
                    writable ? fds[i].fd : ARES_SOCKET_BAD);
  }
  // Neither socket: only the resolver's time-outs (a server that never
  // answers is given up on here, and the next one asked).
  ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

int NameLookup::wait_limit_ms(int longest) const {
  if (channel_ == nullptr || !watching()) return longest;
  timeval most{longest / 1000, (longest % 1000) * 1000};
  timeval left{};
  const timeval* next = ares_timeout(channel_, &most, &left);
  const long ms = next->tv_sec * 1000L + (next->tv_usec + 999) / 1000;
  return ms < longest ? static_cast<int>(ms) : longest;
}

}  // namespace bv
