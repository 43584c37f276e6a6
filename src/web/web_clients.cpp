#include "web/web_clients.h"

#include <netinet/in.h>

#include <cstring>

namespace bv {

HeadScan scan_head(std::string_view bytes, std::size_t limit) {
  // The head ends at the first line feed that follows a line feed, with or
  // without a carriage return between them.
  // Empty lines before the request line are passed over, as the library
  // does, so they cannot stand in for a head.
  const std::size_t searched = bytes.size() < limit ? bytes.size() : limit;
  const std::size_t start = bytes.find_first_not_of("\r\n");
  if (start == std::string_view::npos || start >= searched) {
    return bytes.size() > limit ? HeadScan::too_large : HeadScan::incomplete;
  }
  for (std::size_t at = bytes.find('\n', start); at != std::string_view::npos && at < searched;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < searched && bytes[at + 1] == '\n') return HeadScan::complete;
    if (at + 2 < searched && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
      return HeadScan::complete;
    }
  }
  return bytes.size() > limit ? HeadScan::too_large : HeadScan::incomplete;
}

ClientHost client_host(const sockaddr_storage& address) {
  ClientHost host;
  host.family = address.ss_family;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(host.address, &v4.sin_addr, sizeof v4.sin_addr);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(host.address, &v6.sin6_addr, sizeof v6.sin6_addr);
  }
  return host;
}

WebClients::Client* WebClients::admit(int fd, const sockaddr_storage& address,
                                      socklen_t address_length, std::int64_t now_ms) {
  const ClientHost host = client_host(address);
  Client* free_place = nullptr;
  int from_host = 0;
  for (Client& client : clients_) {
    if (client.state == State::free) {
      if (free_place == nullptr) free_place = &client;
    } else if (client.host == host) {
      ++from_host;
    }
  }
  if (free_place == nullptr || from_host >= kWebClientsPerAddress) return nullptr;
  *free_place = {State::reading_head, fd, address, address_length, host, now_ms};
  return free_place;
}

bool WebClients::overdue(const Client& client, std::int64_t now_ms) {
  if (client.state == State::reading_head) return now_ms - client.since_ms >= kWebHeadMs;
  if (client.state == State::lingering) return now_ms - client.since_ms >= kWebLingerMs;
  return false;
}

std::int64_t WebClients::next_due_ms() const {
  std::int64_t due = -1;
  for (const Client& client : clients_) {
    std::int64_t at = -1;
    if (client.state == State::reading_head) at = client.since_ms + kWebHeadMs;
    if (client.state == State::lingering) at = client.since_ms + kWebLingerMs;
    if (at >= 0 && (due < 0 || at < due)) due = at;
  }
  return due;
}

int WebClients::count() const {
  int taken = 0;
  for (const Client& client : clients_) taken += client.state != State::free;
  return taken;
}

}  // namespace bv
